<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
<context>
    <name>AudioSettingsPage</name>
    <message>
        <source>Audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>Input Volume</source>
        <translation>Volume del microfono</translation>
    </message>
    <message>
        <source>Output Volume</source>
        <translation>Volume dell&apos;altoparlante</translation>
    </message>
</context>
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Esci</translation>
    </message>
</context>
<context>
    <name>CameraList</name>
    <message>
        <source>Cameras</source>
        <translation>Telecamere</translation>
    </message>
</context>
<context>
    <name>CameraViewWindow</name>
    <message>
        <source>Unable to start observation. Error-code: </source>
        <translation>Impossibile avviare la visualizzazione della telecamera. </translation>
    </message>
</context>
<context>
    <name>ContactList</name>
    <message>
        <source>Doors</source>
        <translation>Porte</translation>
    </message>
</context>
<context>
    <name>DashboardList</name>
    <message>
        <source>Light switch</source>
        <translation>Attiva la luce</translation>
    </message>
    <message>
        <source>Open last door</source>
        <translation>Apri l&apos;ultima porta</translation>
    </message>
    <message>
        <source>Ringtone mute</source>
        <translation>Disattiva suoneria</translation>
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
        <translation>Tema nero</translation>
    </message>
    <message>
        <source>Choose the design of your user interface.</source>
        <translation>Scegliere l&apos;aspetto dell&apos;interfaccia.</translation>
    </message>
    <message>
        <source>Design</source>
        <translation>Tema</translation>
    </message>
    <message>
        <source>White Design</source>
        <translation>Tema bianco</translation>
    </message>
</context>
<context>
    <name>DoorImageList</name>
    <message>
        <source>Photos</source>
        <translation>Foto</translation>
    </message>
</context>
<context>
    <name>GeneralSettingsPage</name>
    <message>
        <source>General</source>
        <translation>Generale</translation>
    </message>
    <message>
        <source>Run application in panel mode.</source>
        <translation>Esegui in modalità pannello.</translation>
    </message>
    <message>
        <source>Show program icon in notification area.</source>
        <translation>Mostra l&apos;icona nell&apos;area di notifica.</translation>
    </message>
    <message>
        <source>Start minimized. Vantor PC Client starts in the task bar.</source>
        <translation>Avvia Vantor PC Client ridotto nella barra delle applicazioni.</translation>
    </message>
    <message>
        <source>The application always stays on top.</source>
        <translation>Mantieni sempre in primo piano.</translation>
    </message>
    <message>
        <source>Vantor PC Client starts automatically on system startup.</source>
        <translation>Avvia Vantor PC Client all&apos;avvio del sistema.</translation>
    </message>
</context>
<context>
    <name>IPCameraEditDialog</name>
    <message>
        <source>Add IP camera</source>
        <translation>Aggiungi telecamera IP</translation>
    </message>
    <message>
        <source>Camera name</source>
        <translation>Nome della telecamera</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aggiungi</translation>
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
        <translation>Aggiungere o rimuovere telecamere IP.</translation>
    </message>
    <message>
        <source>IP Cameras</source>
        <translation>Telecamere IP</translation>
    </message>
</context>
<context>
    <name>IPCameraViewWindow</name>
    <message>
        <source>Error code: </source>
        <translation>Codice di errore: </translation>
    </message>
    <message>
        <source>IP camera observation error. </source>
        <translation>Impossibile visualizzare l&apos;immagine della telecamera IP. </translation>
    </message>
</context>
<context>
    <name>LanguageSettingsPage</name>
    <message>
        <source>Choose a language.</source>
        <translation>Scegliere la lingua dell&apos;interfaccia.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Lingua</translation>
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
        <translation>Informazioni sulle licenze</translation>
    </message>
    <message>
        <source>Operating mode:</source>
        <translation>Modalità operativa:</translation>
    </message>
    <message>
        <source>Product version:</source>
        <translation>Versione del prodotto:</translation>
    </message>
    <message>
        <source>System information</source>
        <translation>Informazioni di sistema</translation>
    </message>
    <message>
        <source>System version:</source>
        <translation>Versione del sistema:</translation>
    </message>
    <message>
        <source>normal</source>
        <translation>Normale</translation>
    </message>
    <message>
        <source>without audio</source>
        <translation>senza audio</translation>
    </message>
    <message>
        <source>without mic</source>
        <translation>senza microfono</translation>
    </message>
    <message>
        <source>without speaker</source>
        <translation>senza altoparlante</translation>
    </message>
</context>
<context>
    <name>LoginBody</name>
    <message>
        <source>Automatic login</source>
        <translation>Accesso automatico</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Accesso</translation>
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
        <translation>Nome utente</translation>
    </message>
</context>
<context>
    <name>LoginWindow</name>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Accedi</translation>
    </message>
</context>
<context>
    <name>LogoutSettingsPage</name>
    <message>
        <source>Do you really want to log off?</source>
        <translation>Disconnettersi dal sistema?</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Disconnessione</translation>
    </message>
</context>
<context>
    <name>MainTab</name>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Conferma eliminazione</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Elimina</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photo?</source>
        <translation>Eliminare la foto selezionata?</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photos?</source>
        <translation>Eliminare le foto selezionate?</translation>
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
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Conferma eliminazione</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Elimina</translation>
    </message>
    <message>
        <source>Do you really want to delete the photo?</source>
        <translation>Eliminare questa foto?</translation>
    </message>
</context>
<context>
    <name>RingtoneSettingsPage</name>
    <message>
        <source>Choose a ringtone.</source>
        <translation>Scegliere la suoneria delle chiamate in arrivo.</translation>
    </message>
    <message>
        <source>Ringtones</source>
        <translation>Suonerie</translation>
    </message>
</context>
<context>
    <name>ServerFinderDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>IP address</source>
        <translation>Indirizzo IP</translation>
    </message>
    <message>
        <source>MAC address</source>
        <translation>Indirizzo MAC</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Seleziona</translation>
    </message>
    <message>
        <source>Server name</source>
        <translation>Nome del server</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Log off</source>
        <translation>Disconnetti</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Salva</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Impostazioni</translation>
    </message>
</context>
<context>
    <name>SystemSynchronizationDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Scarica</translation>
    </message>
    <message>
        <source>System Synchronization</source>
        <translation>Aggiornamento necessario</translation>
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
        <translation>Questo account è già in uso.
Accedere comunque?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Cannot open SIP port.</source>
        <translation>Impossibile aprire la porta SIP.</translation>
    </message>
    <message>
        <source>Client not supported.</source>
        <translation>Questa versione del client non è supportata.</translation>
    </message>
    <message>
        <source>Connection to server lost.</source>
        <translation>La connessione al server è stata persa.</translation>
    </message>
    <message>
        <source>Error account in use</source>
        <translation>Account in uso</translation>
    </message>
    <message>
        <source>Error call</source>
        <translation>Chiamata non riuscita</translation>
    </message>
    <message>
        <source>Error client support</source>
        <translation>Client non supportato</translation>
    </message>
    <message>
        <source>Error connect</source>
        <translation>Errore di connessione</translation>
    </message>
    <message>
        <source>Error incompatible</source>
        <translation>Client incompatibile</translation>
    </message>
    <message>
        <source>Error login</source>
        <translation>Accesso non riuscito</translation>
    </message>
    <message>
        <source>Error no audio device</source>
        <translation>Nessun dispositivo audio</translation>
    </message>
    <message>
        <source>Error sip connection lost</source>
        <translation>Connessione persa</translation>
    </message>
    <message>
        <source>Error sip port in use</source>
        <translation>Porta SIP occupata</translation>
    </message>
    <message>
        <source>Error unknown</source>
        <translation>Errore sconosciuto</translation>
    </message>
    <message>
        <source>Error version</source>
        <translation>Versione errata</translation>
    </message>
    <message>
        <source>Invalid user name or password.</source>
        <translation>Nome utente o password errati.</translation>
    </message>
    <message>
        <source>No audio device found.</source>
        <translation>Nessun dispositivo audio trovato.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>System Version %1 requires Client Version %2!</source>
        <translation>La versione di sistema %1 richiede la versione client %2.</translation>
    </message>
    <message>
        <source>This client is not compatible.</source>
        <translation>Questo client non è compatibile con il sistema.</translation>
    </message>
    <message>
        <source>Unable to connect to server.</source>
        <translation>Impossibile connettersi al server.</translation>
    </message>
    <message>
        <source>Unable to establish call.</source>
        <translation>Impossibile stabilire la chiamata.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Si è verificato un errore sconosciuto.</translation>
    </message>
</context>
</TS>
