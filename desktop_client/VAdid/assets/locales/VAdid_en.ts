<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name>AudioSettingsPage</name>
    <message>
        <source>Audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>Input Volume</source>
        <translation>Microphone volume</translation>
    </message>
    <message>
        <source>Output Volume</source>
        <translation>Speaker volume</translation>
    </message>
</context>
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Quit</translation>
    </message>
</context>
<context>
    <name>CameraList</name>
    <message>
        <source>Cameras</source>
        <translation>Cameras</translation>
    </message>
</context>
<context>
    <name>CameraViewWindow</name>
    <message>
        <source>Unable to start observation. Error-code: </source>
        <translation>The camera view could not be started. </translation>
    </message>
</context>
<context>
    <name>ContactList</name>
    <message>
        <source>Doors</source>
        <translation>Doors</translation>
    </message>
</context>
<context>
    <name>DashboardList</name>
    <message>
        <source>Light switch</source>
        <translation>Switch light</translation>
    </message>
    <message>
        <source>Open last door</source>
        <translation>Open last door</translation>
    </message>
    <message>
        <source>Ringtone mute</source>
        <translation>Mute ringtone</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Home</translation>
    </message>
</context>
<context>
    <name>DesignSettingsPage</name>
    <message>
        <source>Black Design</source>
        <translation>Black design</translation>
    </message>
    <message>
        <source>Choose the design of your user interface.</source>
        <translation>Choose the look of the user interface.</translation>
    </message>
    <message>
        <source>Design</source>
        <translation>Design</translation>
    </message>
    <message>
        <source>White Design</source>
        <translation>White design</translation>
    </message>
</context>
<context>
    <name>DoorImageList</name>
    <message>
        <source>Photos</source>
        <translation>Photos</translation>
    </message>
</context>
<context>
    <name>GeneralSettingsPage</name>
    <message>
        <source>General</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Run application in panel mode.</source>
        <translation>Run in panel mode.</translation>
    </message>
    <message>
        <source>Show program icon in notification area.</source>
        <translation>Show the program icon in the notification area.</translation>
    </message>
    <message>
        <source>Start minimized. Vantor PC Client starts in the task bar.</source>
        <translation>Start Vantor PC Client minimised to the task bar.</translation>
    </message>
    <message>
        <source>The application always stays on top.</source>
        <translation>Keep the program on top of other windows.</translation>
    </message>
    <message>
        <source>Vantor PC Client starts automatically on system startup.</source>
        <translation>Start Vantor PC Client when the computer starts.</translation>
    </message>
</context>
<context>
    <name>IPCameraEditDialog</name>
    <message>
        <source>Add IP camera</source>
        <translation>Add IP camera</translation>
    </message>
    <message>
        <source>Camera name</source>
        <translation>Camera name</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Add</translation>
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
        <translation>Add or remove IP cameras.</translation>
    </message>
    <message>
        <source>IP Cameras</source>
        <translation>IP cameras</translation>
    </message>
</context>
<context>
    <name>IPCameraViewWindow</name>
    <message>
        <source>Error code: </source>
        <translation>Error code: </translation>
    </message>
    <message>
        <source>IP camera observation error. </source>
        <translation>The IP camera picture cannot be shown. </translation>
    </message>
</context>
<context>
    <name>LanguageSettingsPage</name>
    <message>
        <source>Choose a language.</source>
        <translation>Choose the language of the user interface.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Language</translation>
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
        <translation>Licence information</translation>
    </message>
    <message>
        <source>Operating mode:</source>
        <translation>Operating mode:</translation>
    </message>
    <message>
        <source>Product version:</source>
        <translation>Product version:</translation>
    </message>
    <message>
        <source>System information</source>
        <translation>System information</translation>
    </message>
    <message>
        <source>System version:</source>
        <translation>System version:</translation>
    </message>
    <message>
        <source>normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>without audio</source>
        <translation>without audio</translation>
    </message>
    <message>
        <source>without mic</source>
        <translation>without microphone</translation>
    </message>
    <message>
        <source>without speaker</source>
        <translation>without speaker</translation>
    </message>
</context>
<context>
    <name>LoginBody</name>
    <message>
        <source>Automatic login</source>
        <translation>Log in automatically</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>User name</translation>
    </message>
</context>
<context>
    <name>LoginWindow</name>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Log in</translation>
    </message>
</context>
<context>
    <name>LogoutSettingsPage</name>
    <message>
        <source>Do you really want to log off?</source>
        <translation>Do you want to log off?</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Log off</translation>
    </message>
</context>
<context>
    <name>MainTab</name>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Confirm deletion</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photo?</source>
        <translation>Do you want to delete the selected photo?</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photos?</source>
        <translation>Do you want to delete the selected photos?</translation>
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
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Confirm deletion</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Do you really want to delete the photo?</source>
        <translation>Do you want to delete this photo?</translation>
    </message>
</context>
<context>
    <name>RingtoneSettingsPage</name>
    <message>
        <source>Choose a ringtone.</source>
        <translation>Choose the ringtone for incoming calls.</translation>
    </message>
    <message>
        <source>Ringtones</source>
        <translation>Ringtones</translation>
    </message>
</context>
<context>
    <name>ServerFinderDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>IP address</source>
        <translation>IP address</translation>
    </message>
    <message>
        <source>MAC address</source>
        <translation>MAC address</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Select</translation>
    </message>
    <message>
        <source>Server name</source>
        <translation>Server name</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Log off</source>
        <translation>Log off</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
</context>
<context>
    <name>SystemSynchronizationDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>System Synchronization</source>
        <translation>Update required</translation>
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
        <translation>This account is already in use.
Log in anyway?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Cannot open SIP port.</source>
        <translation>The SIP port cannot be opened.</translation>
    </message>
    <message>
        <source>Client not supported.</source>
        <translation>This client version is not supported.</translation>
    </message>
    <message>
        <source>Connection to server lost.</source>
        <translation>The connection to the server was lost.</translation>
    </message>
    <message>
        <source>Error account in use</source>
        <translation>Account in use</translation>
    </message>
    <message>
        <source>Error call</source>
        <translation>Call failed</translation>
    </message>
    <message>
        <source>Error client support</source>
        <translation>Client not supported</translation>
    </message>
    <message>
        <source>Error connect</source>
        <translation>Connection error</translation>
    </message>
    <message>
        <source>Error incompatible</source>
        <translation>Incompatible client</translation>
    </message>
    <message>
        <source>Error login</source>
        <translation>Login failed</translation>
    </message>
    <message>
        <source>Error no audio device</source>
        <translation>No audio device</translation>
    </message>
    <message>
        <source>Error sip connection lost</source>
        <translation>Connection lost</translation>
    </message>
    <message>
        <source>Error sip port in use</source>
        <translation>SIP port in use</translation>
    </message>
    <message>
        <source>Error unknown</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>Error version</source>
        <translation>Version mismatch</translation>
    </message>
    <message>
        <source>Invalid user name or password.</source>
        <translation>The user name or password is wrong.</translation>
    </message>
    <message>
        <source>No audio device found.</source>
        <translation>No audio device was found.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>System Version %1 requires Client Version %2!</source>
        <translation>System version %1 requires client version %2.</translation>
    </message>
    <message>
        <source>This client is not compatible.</source>
        <translation>This client is not compatible with the system.</translation>
    </message>
    <message>
        <source>Unable to connect to server.</source>
        <translation>Unable to connect to the server.</translation>
    </message>
    <message>
        <source>Unable to establish call.</source>
        <translation>The call could not be connected.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>An unknown error occurred.</translation>
    </message>
</context>
</TS>
