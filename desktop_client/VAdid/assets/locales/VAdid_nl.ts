<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="nl_NL">
<context>
    <name>AudioSettingsPage</name>
    <message>
        <source>Audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>Input Volume</source>
        <translation>Microfoonvolume</translation>
    </message>
    <message>
        <source>Output Volume</source>
        <translation>Luidsprekervolume</translation>
    </message>
</context>
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Afsluiten</translation>
    </message>
</context>
<context>
    <name>CameraList</name>
    <message>
        <source>Cameras</source>
        <translation>Camera&apos;s</translation>
    </message>
</context>
<context>
    <name>CameraViewWindow</name>
    <message>
        <source>Unable to start observation. Error-code: </source>
        <translation>Het camerabeeld kan niet worden gestart. </translation>
    </message>
</context>
<context>
    <name>ContactList</name>
    <message>
        <source>Doors</source>
        <translation>Deuren</translation>
    </message>
</context>
<context>
    <name>DashboardList</name>
    <message>
        <source>Light switch</source>
        <translation>Licht schakelen</translation>
    </message>
    <message>
        <source>Open last door</source>
        <translation>Laatste deur openen</translation>
    </message>
    <message>
        <source>Ringtone mute</source>
        <translation>Beltoon dempen</translation>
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
        <translation>Zwart ontwerp</translation>
    </message>
    <message>
        <source>Choose the design of your user interface.</source>
        <translation>Kies het uiterlijk van de gebruikersinterface.</translation>
    </message>
    <message>
        <source>Design</source>
        <translation>Ontwerp</translation>
    </message>
    <message>
        <source>White Design</source>
        <translation>Wit ontwerp</translation>
    </message>
</context>
<context>
    <name>DoorImageList</name>
    <message>
        <source>Photos</source>
        <translation>Foto&apos;s</translation>
    </message>
</context>
<context>
    <name>GeneralSettingsPage</name>
    <message>
        <source>General</source>
        <translation>Algemeen</translation>
    </message>
    <message>
        <source>Run application in panel mode.</source>
        <translation>Uitvoeren in paneelmodus.</translation>
    </message>
    <message>
        <source>Show program icon in notification area.</source>
        <translation>Programmapictogram in het systeemvak tonen.</translation>
    </message>
    <message>
        <source>Start minimized. Vantor PC Client starts in the task bar.</source>
        <translation>Vantor PC Client geminimaliseerd in de taakbalk starten.</translation>
    </message>
    <message>
        <source>The application always stays on top.</source>
        <translation>Altijd op de voorgrond houden.</translation>
    </message>
    <message>
        <source>Vantor PC Client starts automatically on system startup.</source>
        <translation>Vantor PC Client automatisch starten bij het opstarten.</translation>
    </message>
</context>
<context>
    <name>IPCameraEditDialog</name>
    <message>
        <source>Add IP camera</source>
        <translation>IP-camera toevoegen</translation>
    </message>
    <message>
        <source>Camera name</source>
        <translation>Cameranaam</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuleren</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Toevoegen</translation>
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
        <translation>IP-camera&apos;s toevoegen of verwijderen.</translation>
    </message>
    <message>
        <source>IP Cameras</source>
        <translation>IP-camera&apos;s</translation>
    </message>
</context>
<context>
    <name>IPCameraViewWindow</name>
    <message>
        <source>Error code: </source>
        <translation>Foutcode: </translation>
    </message>
    <message>
        <source>IP camera observation error. </source>
        <translation>Het beeld van de IP-camera kan niet worden weergegeven. </translation>
    </message>
</context>
<context>
    <name>LanguageSettingsPage</name>
    <message>
        <source>Choose a language.</source>
        <translation>Kies de taal van de gebruikersinterface.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Taal</translation>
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
        <translation>Licentie-informatie</translation>
    </message>
    <message>
        <source>Operating mode:</source>
        <translation>Bedrijfsmodus:</translation>
    </message>
    <message>
        <source>Product version:</source>
        <translation>Productversie:</translation>
    </message>
    <message>
        <source>System information</source>
        <translation>Systeeminformatie</translation>
    </message>
    <message>
        <source>System version:</source>
        <translation>Systeemversie:</translation>
    </message>
    <message>
        <source>normal</source>
        <translation>Normaal</translation>
    </message>
    <message>
        <source>without audio</source>
        <translation>zonder audio</translation>
    </message>
    <message>
        <source>without mic</source>
        <translation>zonder microfoon</translation>
    </message>
    <message>
        <source>without speaker</source>
        <translation>zonder luidspreker</translation>
    </message>
</context>
<context>
    <name>LoginBody</name>
    <message>
        <source>Automatic login</source>
        <translation>Automatisch aanmelden</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Aanmelden</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Wachtwoord</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Gebruikersnaam</translation>
    </message>
</context>
<context>
    <name>LoginWindow</name>
    <message>
        <source>Cancel</source>
        <translation>Annuleren</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Aanmelden</translation>
    </message>
</context>
<context>
    <name>LogoutSettingsPage</name>
    <message>
        <source>Do you really want to log off?</source>
        <translation>Wilt u zich afmelden?</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Afmelden</translation>
    </message>
</context>
<context>
    <name>MainTab</name>
    <message>
        <source>Cancel</source>
        <translation>Annuleren</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Verwijderen bevestigen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Verwijderen</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photo?</source>
        <translation>Wilt u de geselecteerde foto verwijderen?</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photos?</source>
        <translation>Wilt u de geselecteerde foto&apos;s verwijderen?</translation>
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
        <translation>Annuleren</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Verwijderen bevestigen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Verwijderen</translation>
    </message>
    <message>
        <source>Do you really want to delete the photo?</source>
        <translation>Wilt u deze foto verwijderen?</translation>
    </message>
</context>
<context>
    <name>RingtoneSettingsPage</name>
    <message>
        <source>Choose a ringtone.</source>
        <translation>Kies de beltoon voor inkomende oproepen.</translation>
    </message>
    <message>
        <source>Ringtones</source>
        <translation>Beltonen</translation>
    </message>
</context>
<context>
    <name>ServerFinderDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Annuleren</translation>
    </message>
    <message>
        <source>IP address</source>
        <translation>IP-adres</translation>
    </message>
    <message>
        <source>MAC address</source>
        <translation>MAC-adres</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Selecteren</translation>
    </message>
    <message>
        <source>Server name</source>
        <translation>Servernaam</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Annuleren</translation>
    </message>
    <message>
        <source>Log off</source>
        <translation>Afmelden</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Opslaan</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Instellingen</translation>
    </message>
</context>
<context>
    <name>SystemSynchronizationDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Annuleren</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Downloaden</translation>
    </message>
    <message>
        <source>System Synchronization</source>
        <translation>Update vereist</translation>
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
        <source>Error call</source>
        <translation>Oproep mislukt</translation>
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
        <source>Unable to establish call.</source>
        <translation>De oproep kon niet tot stand worden gebracht.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Er is een onbekende fout opgetreden.</translation>
    </message>
</context>
</TS>
