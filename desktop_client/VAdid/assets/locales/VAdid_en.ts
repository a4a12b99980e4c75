<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Quit</translation>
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
        <source>Unknown error.</source>
        <translation>An unknown error occurred.</translation>
    </message>
</context>
</TS>
