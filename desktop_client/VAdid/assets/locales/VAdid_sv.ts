<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sv_SE">
<context>
    <name>AudioSettingsPage</name>
    <message>
        <source>Audio</source>
        <translation>Ljud</translation>
    </message>
    <message>
        <source>Input Volume</source>
        <translation>Mikrofonvolym</translation>
    </message>
    <message>
        <source>Output Volume</source>
        <translation>Högtalarvolym</translation>
    </message>
</context>
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Avsluta</translation>
    </message>
</context>
<context>
    <name>CameraList</name>
    <message>
        <source>Cameras</source>
        <translation>Kameror</translation>
    </message>
</context>
<context>
    <name>CameraViewWindow</name>
    <message>
        <source>Unable to start observation. Error-code: </source>
        <translation>Kameravyn kunde inte startas. </translation>
    </message>
</context>
<context>
    <name>ContactList</name>
    <message>
        <source>Doors</source>
        <translation>Dörrar</translation>
    </message>
</context>
<context>
    <name>DashboardList</name>
    <message>
        <source>Light switch</source>
        <translation>Tänd ljuset</translation>
    </message>
    <message>
        <source>Open last door</source>
        <translation>Öppna senaste dörren</translation>
    </message>
    <message>
        <source>Ringtone mute</source>
        <translation>Stäng av ringsignal</translation>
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
        <translation>Svart design</translation>
    </message>
    <message>
        <source>Choose the design of your user interface.</source>
        <translation>Välj utseende för användargränssnittet.</translation>
    </message>
    <message>
        <source>Design</source>
        <translation>Design</translation>
    </message>
    <message>
        <source>White Design</source>
        <translation>Vit design</translation>
    </message>
</context>
<context>
    <name>DoorImageList</name>
    <message>
        <source>Photos</source>
        <translation>Foton</translation>
    </message>
</context>
<context>
    <name>GeneralSettingsPage</name>
    <message>
        <source>General</source>
        <translation>Allmänt</translation>
    </message>
    <message>
        <source>Run application in panel mode.</source>
        <translation>Kör i panelläge.</translation>
    </message>
    <message>
        <source>Show program icon in notification area.</source>
        <translation>Visa programikonen i meddelandefältet.</translation>
    </message>
    <message>
        <source>Start minimized. Vantor PC Client starts in the task bar.</source>
        <translation>Starta Vantor PC Client minimerad i aktivitetsfältet.</translation>
    </message>
    <message>
        <source>The application always stays on top.</source>
        <translation>Håll alltid programmet överst.</translation>
    </message>
    <message>
        <source>Vantor PC Client starts automatically on system startup.</source>
        <translation>Starta Vantor PC Client automatiskt vid systemstart.</translation>
    </message>
</context>
<context>
    <name>IPCameraEditDialog</name>
    <message>
        <source>Add IP camera</source>
        <translation>Lägg till IP-kamera</translation>
    </message>
    <message>
        <source>Camera name</source>
        <translation>Kameranamn</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Lägg till</translation>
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
        <translation>Lägg till eller ta bort IP-kameror.</translation>
    </message>
    <message>
        <source>IP Cameras</source>
        <translation>IP-kameror</translation>
    </message>
</context>
<context>
    <name>IPCameraViewWindow</name>
    <message>
        <source>Error code: </source>
        <translation>Felkod: </translation>
    </message>
    <message>
        <source>IP camera observation error. </source>
        <translation>IP-kamerans bild kan inte visas. </translation>
    </message>
</context>
<context>
    <name>LanguageSettingsPage</name>
    <message>
        <source>Choose a language.</source>
        <translation>Välj språk för användargränssnittet.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Språk</translation>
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
        <translation>Licensinformation</translation>
    </message>
    <message>
        <source>Operating mode:</source>
        <translation>Driftläge:</translation>
    </message>
    <message>
        <source>Product version:</source>
        <translation>Produktversion:</translation>
    </message>
    <message>
        <source>System information</source>
        <translation>Systeminformation</translation>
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
        <translation>utan ljud</translation>
    </message>
    <message>
        <source>without mic</source>
        <translation>utan mikrofon</translation>
    </message>
    <message>
        <source>without speaker</source>
        <translation>utan högtalare</translation>
    </message>
</context>
<context>
    <name>LoginBody</name>
    <message>
        <source>Automatic login</source>
        <translation>Logga in automatiskt</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Inloggning</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Lösenord</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Användarnamn</translation>
    </message>
</context>
<context>
    <name>LoginWindow</name>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Logga in</translation>
    </message>
</context>
<context>
    <name>LogoutSettingsPage</name>
    <message>
        <source>Do you really want to log off?</source>
        <translation>Vill du logga ut?</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Logga ut</translation>
    </message>
</context>
<context>
    <name>MainTab</name>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Bekräfta borttagning</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Ta bort</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photo?</source>
        <translation>Vill du ta bort det valda fotot?</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photos?</source>
        <translation>Vill du ta bort de valda fotona?</translation>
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
        <translation>Avbryt</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Bekräfta borttagning</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Ta bort</translation>
    </message>
    <message>
        <source>Do you really want to delete the photo?</source>
        <translation>Vill du ta bort det här fotot?</translation>
    </message>
</context>
<context>
    <name>RingtoneSettingsPage</name>
    <message>
        <source>Choose a ringtone.</source>
        <translation>Välj ringsignal för inkommande samtal.</translation>
    </message>
    <message>
        <source>Ringtones</source>
        <translation>Ringsignaler</translation>
    </message>
</context>
<context>
    <name>ServerFinderDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
    </message>
    <message>
        <source>IP address</source>
        <translation>IP-adress</translation>
    </message>
    <message>
        <source>MAC address</source>
        <translation>MAC-adress</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Välj</translation>
    </message>
    <message>
        <source>Server name</source>
        <translation>Servernamn</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
    </message>
    <message>
        <source>Log off</source>
        <translation>Logga ut</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Spara</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Inställningar</translation>
    </message>
</context>
<context>
    <name>SystemSynchronizationDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Avbryt</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Ladda ned</translation>
    </message>
    <message>
        <source>System Synchronization</source>
        <translation>Uppdatering krävs</translation>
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
        <source>Error call</source>
        <translation>Samtalet misslyckades</translation>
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
        <source>Unable to establish call.</source>
        <translation>Samtalet kunde inte kopplas upp.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Ett okänt fel inträffade.</translation>
    </message>
</context>
</TS>
