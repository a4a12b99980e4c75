<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Quitter</translation>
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
        <translation>Ce compte est déjà utilisé.
Se connecter quand même ?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Cannot open SIP port.</source>
        <translation>Impossible d&apos;ouvrir le port SIP.</translation>
    </message>
    <message>
        <source>Client not supported.</source>
        <translation>Cette version du client n&apos;est pas prise en charge.</translation>
    </message>
    <message>
        <source>Connection to server lost.</source>
        <translation>La connexion au serveur a été perdue.</translation>
    </message>
    <message>
        <source>Error account in use</source>
        <translation>Compte déjà utilisé</translation>
    </message>
    <message>
        <source>Error client support</source>
        <translation>Client non pris en charge</translation>
    </message>
    <message>
        <source>Error connect</source>
        <translation>Erreur de connexion</translation>
    </message>
    <message>
        <source>Error incompatible</source>
        <translation>Client incompatible</translation>
    </message>
    <message>
        <source>Error login</source>
        <translation>Échec de la connexion</translation>
    </message>
    <message>
        <source>Error no audio device</source>
        <translation>Aucun périphérique audio</translation>
    </message>
    <message>
        <source>Error sip connection lost</source>
        <translation>Connexion perdue</translation>
    </message>
    <message>
        <source>Error sip port in use</source>
        <translation>Port SIP occupé</translation>
    </message>
    <message>
        <source>Error unknown</source>
        <translation>Erreur inconnue</translation>
    </message>
    <message>
        <source>Error version</source>
        <translation>Version incorrecte</translation>
    </message>
    <message>
        <source>Invalid user name or password.</source>
        <translation>Nom d&apos;utilisateur ou mot de passe incorrect.</translation>
    </message>
    <message>
        <source>No audio device found.</source>
        <translation>Aucun périphérique audio n&apos;a été trouvé.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>System Version %1 requires Client Version %2!</source>
        <translation>La version %1 du système nécessite la version %2 du client.</translation>
    </message>
    <message>
        <source>This client is not compatible.</source>
        <translation>Ce client n&apos;est pas compatible avec le système.</translation>
    </message>
    <message>
        <source>Unable to connect to server.</source>
        <translation>Impossible de se connecter au serveur.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Une erreur inconnue s&apos;est produite.</translation>
    </message>
</context>
</TS>
