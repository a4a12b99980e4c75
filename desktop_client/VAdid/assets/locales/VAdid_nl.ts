<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="nl_NL">
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Afsluiten</translation>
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
        <translation>Dit account is al in gebruik.
Toch aanmelden?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuleren</translation>
    </message>
    <message>
        <source>Cannot open SIP port.</source>
        <translation>De SIP-poort kan niet worden geopend.</translation>
    </message>
    <message>
        <source>Client not supported.</source>
        <translation>Deze clientversie wordt niet ondersteund.</translation>
    </message>
    <message>
        <source>Connection to server lost.</source>
        <translation>De verbinding met de server is verbroken.</translation>
    </message>
    <message>
        <source>Error account in use</source>
        <translation>Account in gebruik</translation>
    </message>
    <message>
        <source>Error client support</source>
        <translation>Client niet ondersteund</translation>
    </message>
    <message>
        <source>Error connect</source>
        <translation>Verbindingsfout</translation>
    </message>
    <message>
        <source>Error incompatible</source>
        <translation>Incompatibele client</translation>
    </message>
    <message>
        <source>Error login</source>
        <translation>Aanmelden mislukt</translation>
    </message>
    <message>
        <source>Error no audio device</source>
        <translation>Geen audioapparaat</translation>
    </message>
    <message>
        <source>Error sip connection lost</source>
        <translation>Verbinding verbroken</translation>
    </message>
    <message>
        <source>Error sip port in use</source>
        <translation>SIP-poort in gebruik</translation>
    </message>
    <message>
        <source>Error unknown</source>
        <translation>Onbekende fout</translation>
    </message>
    <message>
        <source>Error version</source>
        <translation>Verkeerde versie</translation>
    </message>
    <message>
        <source>Invalid user name or password.</source>
        <translation>Gebruikersnaam of wachtwoord onjuist.</translation>
    </message>
    <message>
        <source>No audio device found.</source>
        <translation>Er is geen audioapparaat gevonden.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>System Version %1 requires Client Version %2!</source>
        <translation>Systeemversie %1 vereist clientversie %2.</translation>
    </message>
    <message>
        <source>This client is not compatible.</source>
        <translation>Deze client is niet compatibel met het systeem.</translation>
    </message>
    <message>
        <source>Unable to connect to server.</source>
        <translation>Kan geen verbinding maken met de server.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Er is een onbekende fout opgetreden.</translation>
    </message>
</context>
</TS>
