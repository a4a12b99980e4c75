<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Beenden</translation>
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
        <translation>Dieses Konto wird bereits verwendet.
Trotzdem anmelden?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Cannot open SIP port.</source>
        <translation>Der SIP-Port kann nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>Client not supported.</source>
        <translation>Diese Client-Version wird nicht unterstützt.</translation>
    </message>
    <message>
        <source>Connection to server lost.</source>
        <translation>Die Verbindung zum Server wurde unterbrochen.</translation>
    </message>
    <message>
        <source>Error account in use</source>
        <translation>Konto in Verwendung</translation>
    </message>
    <message>
        <source>Error client support</source>
        <translation>Client nicht unterstützt</translation>
    </message>
    <message>
        <source>Error connect</source>
        <translation>Verbindungsfehler</translation>
    </message>
    <message>
        <source>Error incompatible</source>
        <translation>Inkompatibler Client</translation>
    </message>
    <message>
        <source>Error login</source>
        <translation>Anmeldung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Error no audio device</source>
        <translation>Kein Audiogerät</translation>
    </message>
    <message>
        <source>Error sip connection lost</source>
        <translation>Verbindung unterbrochen</translation>
    </message>
    <message>
        <source>Error sip port in use</source>
        <translation>SIP-Port belegt</translation>
    </message>
    <message>
        <source>Error unknown</source>
        <translation>Unbekannter Fehler</translation>
    </message>
    <message>
        <source>Error version</source>
        <translation>Falsche Version</translation>
    </message>
    <message>
        <source>Invalid user name or password.</source>
        <translation>Benutzername oder Passwort ist falsch.</translation>
    </message>
    <message>
        <source>No audio device found.</source>
        <translation>Es wurde kein Audiogerät gefunden.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>System Version %1 requires Client Version %2!</source>
        <translation>Systemversion %1 erfordert Client-Version %2.</translation>
    </message>
    <message>
        <source>This client is not compatible.</source>
        <translation>Dieser Client ist nicht mit dem System kompatibel.</translation>
    </message>
    <message>
        <source>Unable to connect to server.</source>
        <translation>Keine Verbindung zum Server möglich.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Ein unbekannter Fehler ist aufgetreten.</translation>
    </message>
</context>
</TS>
