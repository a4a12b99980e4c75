<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Esci</translation>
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
        <source>Unknown error.</source>
        <translation>Si è verificato un errore sconosciuto.</translation>
    </message>
</context>
</TS>
