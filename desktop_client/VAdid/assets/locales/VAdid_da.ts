<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="da_DK">
<context>
    <name>AudioSettingsPage</name>
    <message>
        <source>Audio</source>
        <translation>Lyd</translation>
    </message>
    <message>
        <source>Input Volume</source>
        <translation>Mikrofonlydstyrke</translation>
    </message>
    <message>
        <source>Output Volume</source>
        <translation>Højttalerlydstyrke</translation>
    </message>
</context>
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Afslut</translation>
    </message>
</context>
<context>
    <name>CameraList</name>
    <message>
        <source>Cameras</source>
        <translation>Kameraer</translation>
    </message>
</context>
<context>
    <name>CameraViewWindow</name>
    <message>
        <source>Unable to start observation. Error-code: </source>
        <translation>Kameravisningen kunne ikke startes. </translation>
    </message>
</context>
<context>
    <name>ContactList</name>
    <message>
        <source>Doors</source>
        <translation>Døre</translation>
    </message>
</context>
<context>
    <name>DashboardList</name>
    <message>
        <source>Light switch</source>
        <translation>Tænd lys</translation>
    </message>
    <message>
        <source>Open last door</source>
        <translation>Åbn sidste dør</translation>
    </message>
    <message>
        <source>Ringtone mute</source>
        <translation>Slå ringetone fra</translation>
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
        <translation>Sort design</translation>
    </message>
    <message>
        <source>Choose the design of your user interface.</source>
        <translation>Vælg brugerfladens udseende.</translation>
    </message>
    <message>
        <source>Design</source>
        <translation>Design</translation>
    </message>
    <message>
        <source>White Design</source>
        <translation>Hvidt design</translation>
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
        <translation>Generelt</translation>
    </message>
    <message>
        <source>Run application in panel mode.</source>
        <translation>Kør i paneltilstand.</translation>
    </message>
    <message>
        <source>Show program icon in notification area.</source>
        <translation>Vis programikonet i meddelelsesområdet.</translation>
    </message>
    <message>
        <source>Start minimized. Vantor PC Client starts in the task bar.</source>
        <translation>Start Vantor PC Client minimeret på proceslinjen.</translation>
    </message>
    <message>
        <source>The application always stays on top.</source>
        <translation>Hold altid programmet øverst.</translation>
    </message>
    <message>
        <source>Vantor PC Client starts automatically on system startup.</source>
        <translation>Start Vantor PC Client automatisk, når computeren starter.</translation>
    </message>
</context>
<context>
    <name>IPCameraEditDialog</name>
    <message>
        <source>Add IP camera</source>
        <translation>Tilføj IP-kamera</translation>
    </message>
    <message>
        <source>Camera name</source>
        <translation>Kameranavn</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuller</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Tilføj</translation>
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
        <translation>Tilføj eller fjern IP-kameraer.</translation>
    </message>
    <message>
        <source>IP Cameras</source>
        <translation>IP-kameraer</translation>
    </message>
</context>
<context>
    <name>IPCameraViewWindow</name>
    <message>
        <source>Error code: </source>
        <translation>Fejlkode: </translation>
    </message>
    <message>
        <source>IP camera observation error. </source>
        <translation>IP-kameraets billede kan ikke vises. </translation>
    </message>
</context>
<context>
    <name>LanguageSettingsPage</name>
    <message>
        <source>Choose a language.</source>
        <translation>Vælg brugerfladens sprog.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprog</translation>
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
        <translation>Licensoplysninger</translation>
    </message>
    <message>
        <source>Operating mode:</source>
        <translation>Driftstilstand:</translation>
    </message>
    <message>
        <source>Product version:</source>
        <translation>Produktversion:</translation>
    </message>
    <message>
        <source>System information</source>
        <translation>Systemoplysninger</translation>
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
        <translation>uden lyd</translation>
    </message>
    <message>
        <source>without mic</source>
        <translation>uden mikrofon</translation>
    </message>
    <message>
        <source>without speaker</source>
        <translation>uden højttaler</translation>
    </message>
</context>
<context>
    <name>LoginBody</name>
    <message>
        <source>Automatic login</source>
        <translation>Log ind automatisk</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Adgangskode</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Brugernavn</translation>
    </message>
</context>
<context>
    <name>LoginWindow</name>
    <message>
        <source>Cancel</source>
        <translation>Annuller</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Log ind</translation>
    </message>
</context>
<context>
    <name>LogoutSettingsPage</name>
    <message>
        <source>Do you really want to log off?</source>
        <translation>Vil du logge af?</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Log af</translation>
    </message>
</context>
<context>
    <name>MainTab</name>
    <message>
        <source>Cancel</source>
        <translation>Annuller</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Bekræft sletning</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Slet</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photo?</source>
        <translation>Vil du slette det valgte foto?</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photos?</source>
        <translation>Vil du slette de valgte fotos?</translation>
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
        <translation>Annuller</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Bekræft sletning</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Slet</translation>
    </message>
    <message>
        <source>Do you really want to delete the photo?</source>
        <translation>Vil du slette dette foto?</translation>
    </message>
</context>
<context>
    <name>RingtoneSettingsPage</name>
    <message>
        <source>Choose a ringtone.</source>
        <translation>Vælg ringetone til indgående opkald.</translation>
    </message>
    <message>
        <source>Ringtones</source>
        <translation>Ringetoner</translation>
    </message>
</context>
<context>
    <name>ServerFinderDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Annuller</translation>
    </message>
    <message>
        <source>IP address</source>
        <translation>IP-adresse</translation>
    </message>
    <message>
        <source>MAC address</source>
        <translation>MAC-adresse</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Vælg</translation>
    </message>
    <message>
        <source>Server name</source>
        <translation>Servernavn</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Annuller</translation>
    </message>
    <message>
        <source>Log off</source>
        <translation>Log af</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Gem</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Indstillinger</translation>
    </message>
</context>
<context>
    <name>SystemSynchronizationDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Annuller</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Hent</translation>
    </message>
    <message>
        <source>System Synchronization</source>
        <translation>Opdatering påkrævet</translation>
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
        <source>Error call</source>
        <translation>Opkald mislykkedes</translation>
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
        <source>Unable to establish call.</source>
        <translation>Opkaldet kunne ikke oprettes.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Der opstod en ukendt fejl.</translation>
    </message>
</context>
</TS>
