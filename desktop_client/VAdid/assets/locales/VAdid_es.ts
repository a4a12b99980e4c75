<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>AudioSettingsPage</name>
    <message>
        <source>Audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>Input Volume</source>
        <translation>Volumen del micrófono</translation>
    </message>
    <message>
        <source>Output Volume</source>
        <translation>Volumen del altavoz</translation>
    </message>
</context>
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Salir</translation>
    </message>
</context>
<context>
    <name>CameraList</name>
    <message>
        <source>Cameras</source>
        <translation>Cámaras</translation>
    </message>
</context>
<context>
    <name>CameraViewWindow</name>
    <message>
        <source>Unable to start observation. Error-code: </source>
        <translation>No se ha podido iniciar la vista de la cámara. </translation>
    </message>
</context>
<context>
    <name>ContactList</name>
    <message>
        <source>Doors</source>
        <translation>Puertas</translation>
    </message>
</context>
<context>
    <name>DashboardList</name>
    <message>
        <source>Light switch</source>
        <translation>Activar la luz</translation>
    </message>
    <message>
        <source>Open last door</source>
        <translation>Abrir la última puerta</translation>
    </message>
    <message>
        <source>Ringtone mute</source>
        <translation>Silenciar el tono</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Inicio</translation>
    </message>
</context>
<context>
    <name>DesignSettingsPage</name>
    <message>
        <source>Black Design</source>
        <translation>Diseño negro</translation>
    </message>
    <message>
        <source>Choose the design of your user interface.</source>
        <translation>Elija el aspecto de la interfaz.</translation>
    </message>
    <message>
        <source>Design</source>
        <translation>Diseño</translation>
    </message>
    <message>
        <source>White Design</source>
        <translation>Diseño blanco</translation>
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
        <translation>General</translation>
    </message>
    <message>
        <source>Run application in panel mode.</source>
        <translation>Ejecutar en modo panel.</translation>
    </message>
    <message>
        <source>Show program icon in notification area.</source>
        <translation>Mostrar el icono en el área de notificación.</translation>
    </message>
    <message>
        <source>Start minimized. Vantor PC Client starts in the task bar.</source>
        <translation>Iniciar Vantor PC Client minimizado en la barra de tareas.</translation>
    </message>
    <message>
        <source>The application always stays on top.</source>
        <translation>Mantener siempre en primer plano.</translation>
    </message>
    <message>
        <source>Vantor PC Client starts automatically on system startup.</source>
        <translation>Iniciar Vantor PC Client al arrancar el sistema.</translation>
    </message>
</context>
<context>
    <name>IPCameraEditDialog</name>
    <message>
        <source>Add IP camera</source>
        <translation>Añadir cámara IP</translation>
    </message>
    <message>
        <source>Camera name</source>
        <translation>Nombre de la cámara</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Añadir</translation>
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
        <translation>Añada o elimine cámaras IP.</translation>
    </message>
    <message>
        <source>IP Cameras</source>
        <translation>Cámaras IP</translation>
    </message>
</context>
<context>
    <name>IPCameraViewWindow</name>
    <message>
        <source>Error code: </source>
        <translation>Código de error: </translation>
    </message>
    <message>
        <source>IP camera observation error. </source>
        <translation>No se puede mostrar la imagen de la cámara IP. </translation>
    </message>
</context>
<context>
    <name>LanguageSettingsPage</name>
    <message>
        <source>Choose a language.</source>
        <translation>Elija el idioma de la interfaz.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Idioma</translation>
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
        <translation>Información de licencias</translation>
    </message>
    <message>
        <source>Operating mode:</source>
        <translation>Modo de funcionamiento:</translation>
    </message>
    <message>
        <source>Product version:</source>
        <translation>Versión del producto:</translation>
    </message>
    <message>
        <source>System information</source>
        <translation>Información del sistema</translation>
    </message>
    <message>
        <source>System version:</source>
        <translation>Versión del sistema:</translation>
    </message>
    <message>
        <source>normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>without audio</source>
        <translation>sin audio</translation>
    </message>
    <message>
        <source>without mic</source>
        <translation>sin micrófono</translation>
    </message>
    <message>
        <source>without speaker</source>
        <translation>sin altavoz</translation>
    </message>
</context>
<context>
    <name>LoginBody</name>
    <message>
        <source>Automatic login</source>
        <translation>Iniciar sesión automáticamente</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Inicio de sesión</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Contraseña</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Servidor</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Nombre de usuario</translation>
    </message>
</context>
<context>
    <name>LoginWindow</name>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Iniciar sesión</translation>
    </message>
</context>
<context>
    <name>LogoutSettingsPage</name>
    <message>
        <source>Do you really want to log off?</source>
        <translation>¿Desea cerrar la sesión?</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Cerrar sesión</translation>
    </message>
</context>
<context>
    <name>MainTab</name>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Confirmar eliminación</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photo?</source>
        <translation>¿Desea eliminar la foto seleccionada?</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photos?</source>
        <translation>¿Desea eliminar las fotos seleccionadas?</translation>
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
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Confirmar eliminación</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
    <message>
        <source>Do you really want to delete the photo?</source>
        <translation>¿Desea eliminar esta foto?</translation>
    </message>
</context>
<context>
    <name>RingtoneSettingsPage</name>
    <message>
        <source>Choose a ringtone.</source>
        <translation>Elija el tono de las llamadas entrantes.</translation>
    </message>
    <message>
        <source>Ringtones</source>
        <translation>Tonos de llamada</translation>
    </message>
</context>
<context>
    <name>ServerFinderDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>IP address</source>
        <translation>Dirección IP</translation>
    </message>
    <message>
        <source>MAC address</source>
        <translation>Dirección MAC</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Seleccionar</translation>
    </message>
    <message>
        <source>Server name</source>
        <translation>Nombre del servidor</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Log off</source>
        <translation>Cerrar sesión</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Configuración</translation>
    </message>
</context>
<context>
    <name>SystemSynchronizationDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Descargar</translation>
    </message>
    <message>
        <source>System Synchronization</source>
        <translation>Actualización necesaria</translation>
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
        <source>Error call</source>
        <translation>Llamada fallida</translation>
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
        <source>Unable to establish call.</source>
        <translation>No se pudo establecer la llamada.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Se ha producido un error desconocido.</translation>
    </message>
</context>
</TS>
