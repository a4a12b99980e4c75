<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="da_DK">
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Afslut</translation>
    </message>
</context>
<context>
    <name>WindowManager</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Account already in use!
Force login?</source>
        <translation>Denne konto er allerede i brug.
Log ind alligevel?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuller</translation>
    </message>
    <message>
        <source>Cannot open SIP port.</source>
        <translation>SIP-porten kan ikke åbnes.</translation>
    </message>
    <message>
        <source>Client not supported.</source>
        <translation>Denne klientversion understøttes ikke.</translation>
    </message>
    <message>
        <source>Connection to server lost.</source>
        <translation>Forbindelsen til serveren blev afbrudt.</translation>
    </message>
    <message>
        <source>Error account in use</source>
        <translation>Konto i brug</translation>
    </message>
    <message>
        <source>Error client support</source>
        <translation>Klient ikke understøttet</translation>
    </message>
    <message>
        <source>Error connect</source>
        <translation>Forbindelsesfejl</translation>
    </message>
    <message>
        <source>Error incompatible</source>
        <translation>Inkompatibel klient</translation>
    </message>
    <message>
        <source>Error login</source>
        <translation>Login mislykkedes</translation>
    </message>
    <message>
        <source>Error no audio device</source>
        <translation>Ingen lydenhed</translation>
    </message>
    <message>
        <source>Error sip connection lost</source>
        <translation>Forbindelse afbrudt</translation>
    </message>
    <message>
        <source>Error sip port in use</source>
        <translation>SIP-port i brug</translation>
    </message>
    <message>
        <source>Error unknown</source>
        <translation>Ukendt fejl</translation>
    </message>
    <message>
        <source>Error version</source>
        <translation>Forkert version</translation>
    </message>
    <message>
        <source>Invalid user name or password.</source>
        <translation>Brugernavn eller adgangskode er forkert.</translation>
    </message>
    <message>
        <source>No audio device found.</source>
        <translation>Der blev ikke fundet nogen lydenhed.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>System Version %1 requires Client Version %2!</source>
        <translation>Systemversion %1 kræver klientversion %2.</translation>
    </message>
    <message>
        <source>This client is not compatible.</source>
        <translation>Denne klient er ikke kompatibel med systemet.</translation>
    </message>
    <message>
        <source>Unable to connect to server.</source>
        <translation>Kan ikke oprette forbindelse til serveren.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Der opstod en ukendt fejl.</translation>
    </message>
</context>
</TS>
