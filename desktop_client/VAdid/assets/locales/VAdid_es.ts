<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Salir</translation>
    </message>
</context>
<context>
    <name>WindowManager</name>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Account already in use!
Force login?</source>
        <translation>Esta cuenta ya está en uso.
¿Iniciar sesión de todos modos?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Cannot open SIP port.</source>
        <translation>No se puede abrir el puerto SIP.</translation>
    </message>
    <message>
        <source>Client not supported.</source>
        <translation>Esta versión del cliente no se admite.</translation>
    </message>
    <message>
        <source>Connection to server lost.</source>
        <translation>Se ha perdido la conexión con el servidor.</translation>
    </message>
    <message>
        <source>Error account in use</source>
        <translation>Cuenta en uso</translation>
    </message>
    <message>
        <source>Error client support</source>
        <translation>Cliente no admitido</translation>
    </message>
    <message>
        <source>Error connect</source>
        <translation>Error de conexión</translation>
    </message>
    <message>
        <source>Error incompatible</source>
        <translation>Cliente incompatible</translation>
    </message>
    <message>
        <source>Error login</source>
        <translation>Error de inicio de sesión</translation>
    </message>
    <message>
        <source>Error no audio device</source>
        <translation>Sin dispositivo de audio</translation>
    </message>
    <message>
        <source>Error sip connection lost</source>
        <translation>Conexión perdida</translation>
    </message>
    <message>
        <source>Error sip port in use</source>
        <translation>Puerto SIP en uso</translation>
    </message>
    <message>
        <source>Error unknown</source>
        <translation>Error desconocido</translation>
    </message>
    <message>
        <source>Error version</source>
        <translation>Versión incorrecta</translation>
    </message>
    <message>
        <source>Invalid user name or password.</source>
        <translation>Nombre de usuario o contraseña incorrectos.</translation>
    </message>
    <message>
        <source>No audio device found.</source>
        <translation>No se ha encontrado ningún dispositivo de audio.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
    <message>
        <source>System Version %1 requires Client Version %2!</source>
        <translation>La versión %1 del sistema requiere la versión %2 del cliente.</translation>
    </message>
    <message>
        <source>This client is not compatible.</source>
        <translation>Este cliente no es compatible con el sistema.</translation>
    </message>
    <message>
        <source>Unable to connect to server.</source>
        <translation>No se puede conectar con el servidor.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Se ha producido un error desconocido.</translation>
    </message>
</context>
</TS>
