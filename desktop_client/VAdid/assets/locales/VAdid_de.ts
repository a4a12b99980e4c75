<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AudioSettingsPage</name>
    <message>
        <source>Audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>Input Volume</source>
        <translation>Mikrofonlautstärke</translation>
    </message>
    <message>
        <source>Output Volume</source>
        <translation>Lautsprecherlautstärke</translation>
    </message>
</context>
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Beenden</translation>
    </message>
</context>
<context>
    <name>CameraList</name>
    <message>
        <source>Cameras</source>
        <translation>Kameras</translation>
    </message>
</context>
<context>
    <name>CameraViewWindow</name>
    <message>
        <source>Unable to start observation. Error-code: </source>
        <translation>Die Kameraansicht konnte nicht gestartet werden. </translation>
    </message>
</context>
<context>
    <name>ContactList</name>
    <message>
        <source>Doors</source>
        <translation>Türen</translation>
    </message>
</context>
<context>
    <name>DashboardList</name>
    <message>
        <source>Light switch</source>
        <translation>Licht schalten</translation>
    </message>
    <message>
        <source>Open last door</source>
        <translation>Letzte Tür öffnen</translation>
    </message>
    <message>
        <source>Ringtone mute</source>
        <translation>Klingelton stummschalten</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
</context>
<context>
    <name>DesignSettingsPage</name>
    <message>
        <source>Black Design</source>
        <translation>Schwarzes Design</translation>
    </message>
    <message>
        <source>Choose the design of your user interface.</source>
        <translation>Wählen Sie das Aussehen der Benutzeroberfläche.</translation>
    </message>
    <message>
        <source>Design</source>
        <translation>Design</translation>
    </message>
    <message>
        <source>White Design</source>
        <translation>Weißes Design</translation>
    </message>
</context>
<context>
    <name>DoorImageList</name>
    <message>
        <source>Photos</source>
        <translation>Fotos</translation>
    </message>
</context>
<context>
    <name>GeneralSettingsPage</name>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Run application in panel mode.</source>
        <translation>Im Panel-Modus ausführen.</translation>
    </message>
    <message>
        <source>Show program icon in notification area.</source>
        <translation>Programmsymbol im Infobereich anzeigen.</translation>
    </message>
    <message>
        <source>Start minimized. Vantor PC Client starts in the task bar.</source>
        <translation>Vantor PC Client minimiert in der Taskleiste starten.</translation>
    </message>
    <message>
        <source>The application always stays on top.</source>
        <translation>Programm immer im Vordergrund halten.</translation>
    </message>
    <message>
        <source>Vantor PC Client starts automatically on system startup.</source>
        <translation>Vantor PC Client beim Systemstart automatisch starten.</translation>
    </message>
</context>
<context>
    <name>IPCameraEditDialog</name>
    <message>
        <source>Add IP camera</source>
        <translation>IP-Kamera hinzufügen</translation>
    </message>
    <message>
        <source>Camera name</source>
        <translation>Kameraname</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>URL</source>
        <translation>URL</translation>
    </message>
</context>
<context>
    <name>IPCameraSettingsPage</name>
    <message>
        <source>Add or remove IP cameras.</source>
        <translation>IP-Kameras hinzufügen oder entfernen.</translation>
    </message>
    <message>
        <source>IP Cameras</source>
        <translation>IP-Kameras</translation>
    </message>
</context>
<context>
    <name>IPCameraViewWindow</name>
    <message>
        <source>Error code: </source>
        <translation>Fehlercode: </translation>
    </message>
    <message>
        <source>IP camera observation error. </source>
        <translation>Das Bild der IP-Kamera kann nicht angezeigt werden. </translation>
    </message>
</context>
<context>
    <name>LanguageSettingsPage</name>
    <message>
        <source>Choose a language.</source>
        <translation>Wählen Sie die Sprache der Benutzeroberfläche.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
</context>
<context>
    <name>LicenseSettingsPage</name>
    <message>
        <source>CTI</source>
        <translation>CTI</translation>
    </message>
    <message>
        <source>License information</source>
        <translation>Lizenzinformationen</translation>
    </message>
    <message>
        <source>Operating mode:</source>
        <translation>Betriebsart:</translation>
    </message>
    <message>
        <source>Product version:</source>
        <translation>Produktversion:</translation>
    </message>
    <message>
        <source>System information</source>
        <translation>Systeminformationen</translation>
    </message>
    <message>
        <source>System version:</source>
        <translation>Systemversion:</translation>
    </message>
    <message>
        <source>normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>without audio</source>
        <translation>ohne Audio</translation>
    </message>
    <message>
        <source>without mic</source>
        <translation>ohne Mikrofon</translation>
    </message>
    <message>
        <source>without speaker</source>
        <translation>ohne Lautsprecher</translation>
    </message>
</context>
<context>
    <name>LoginBody</name>
    <message>
        <source>Automatic login</source>
        <translation>Automatisch anmelden</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Anmeldung</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Benutzername</translation>
    </message>
</context>
<context>
    <name>LoginWindow</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Anmelden</translation>
    </message>
</context>
<context>
    <name>LogoutSettingsPage</name>
    <message>
        <source>Do you really want to log off?</source>
        <translation>Möchten Sie sich abmelden?</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Abmelden</translation>
    </message>
</context>
<context>
    <name>MainTab</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Löschen bestätigen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photo?</source>
        <translation>Möchten Sie das ausgewählte Foto löschen?</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photos?</source>
        <translation>Möchten Sie die ausgewählten Fotos löschen?</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Vantor PC Client</source>
        <translation>Vantor PC Client</translation>
    </message>
</context>
<context>
    <name>PhotoViewWindow</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Löschen bestätigen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Do you really want to delete the photo?</source>
        <translation>Möchten Sie dieses Foto löschen?</translation>
    </message>
</context>
<context>
    <name>RingtoneSettingsPage</name>
    <message>
        <source>Choose a ringtone.</source>
        <translation>Wählen Sie den Klingelton für eingehende Anrufe.</translation>
    </message>
    <message>
        <source>Ringtones</source>
        <translation>Klingeltöne</translation>
    </message>
</context>
<context>
    <name>ServerFinderDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>IP address</source>
        <translation>IP-Adresse</translation>
    </message>
    <message>
        <source>MAC address</source>
        <translation>MAC-Adresse</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Auswählen</translation>
    </message>
    <message>
        <source>Server name</source>
        <translation>Servername</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Log off</source>
        <translation>Abmelden</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
</context>
<context>
    <name>SystemSynchronizationDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>System Synchronization</source>
        <translation>Aktualisierung erforderlich</translation>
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
        <source>Error call</source>
        <translation>Anruf fehlgeschlagen</translation>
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
        <source>Unable to establish call.</source>
        <translation>Der Anruf konnte nicht aufgebaut werden.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Ein unbekannter Fehler ist aufgetreten.</translation>
    </message>
</context>
</TS>
