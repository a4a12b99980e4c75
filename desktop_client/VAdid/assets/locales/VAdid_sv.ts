<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sv_SE">
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Avsluta</translation>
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
        <translation>Kontot används redan.
Logga in ändå?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
    </message>
    <message>
        <source>Cannot open SIP port.</source>
        <translation>SIP-porten kan inte öppnas.</translation>
    </message>
    <message>
        <source>Client not supported.</source>
        <translation>Den här klientversionen stöds inte.</translation>
    </message>
    <message>
        <source>Connection to server lost.</source>
        <translation>Anslutningen till servern bröts.</translation>
    </message>
    <message>
        <source>Error account in use</source>
        <translation>Kontot används</translation>
    </message>
    <message>
        <source>Error client support</source>
        <translation>Klienten stöds inte</translation>
    </message>
    <message>
        <source>Error connect</source>
        <translation>Anslutningsfel</translation>
    </message>
    <message>
        <source>Error incompatible</source>
        <translation>Inkompatibel klient</translation>
    </message>
    <message>
        <source>Error login</source>
        <translation>Inloggningen misslyckades</translation>
    </message>
    <message>
        <source>Error no audio device</source>
        <translation>Ingen ljudenhet</translation>
    </message>
    <message>
        <source>Error sip connection lost</source>
        <translation>Anslutningen bröts</translation>
    </message>
    <message>
        <source>Error sip port in use</source>
        <translation>SIP-porten används</translation>
    </message>
    <message>
        <source>Error unknown</source>
        <translation>Okänt fel</translation>
    </message>
    <message>
        <source>Error version</source>
        <translation>Fel version</translation>
    </message>
    <message>
        <source>Invalid user name or password.</source>
        <translation>Fel användarnamn eller lösenord.</translation>
    </message>
    <message>
        <source>No audio device found.</source>
        <translation>Ingen ljudenhet hittades.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>System Version %1 requires Client Version %2!</source>
        <translation>Systemversion %1 kräver klientversion %2.</translation>
    </message>
    <message>
        <source>This client is not compatible.</source>
        <translation>Den här klienten är inte kompatibel med systemet.</translation>
    </message>
    <message>
        <source>Unable to connect to server.</source>
        <translation>Det går inte att ansluta till servern.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Ett okänt fel inträffade.</translation>
    </message>
</context>
</TS>
