<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>AudioSettingsPage</name>
    <message>
        <source>Audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>Input Volume</source>
        <translation>Volume du microphone</translation>
    </message>
    <message>
        <source>Output Volume</source>
        <translation>Volume du haut-parleur</translation>
    </message>
</context>
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Quitter</translation>
    </message>
</context>
<context>
    <name>CameraList</name>
    <message>
        <source>Cameras</source>
        <translation>Caméras</translation>
    </message>
</context>
<context>
    <name>CameraViewWindow</name>
    <message>
        <source>Unable to start observation. Error-code: </source>
        <translation>Impossible de démarrer l&apos;affichage de la caméra. </translation>
    </message>
</context>
<context>
    <name>ContactList</name>
    <message>
        <source>Doors</source>
        <translation>Portes</translation>
    </message>
</context>
<context>
    <name>DashboardList</name>
    <message>
        <source>Light switch</source>
        <translation>Activer l&apos;éclairage</translation>
    </message>
    <message>
        <source>Open last door</source>
        <translation>Ouvrir la dernière porte</translation>
    </message>
    <message>
        <source>Ringtone mute</source>
        <translation>Couper la sonnerie</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Accueil</translation>
    </message>
</context>
<context>
    <name>DesignSettingsPage</name>
    <message>
        <source>Black Design</source>
        <translation>Thème noir</translation>
    </message>
    <message>
        <source>Choose the design of your user interface.</source>
        <translation>Choisissez l&apos;apparence de l&apos;interface.</translation>
    </message>
    <message>
        <source>Design</source>
        <translation>Thème</translation>
    </message>
    <message>
        <source>White Design</source>
        <translation>Thème blanc</translation>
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
        <translation>Général</translation>
    </message>
    <message>
        <source>Run application in panel mode.</source>
        <translation>Exécuter en mode panneau.</translation>
    </message>
    <message>
        <source>Show program icon in notification area.</source>
        <translation>Afficher l&apos;icône dans la zone de notification.</translation>
    </message>
    <message>
        <source>Start minimized. Vantor PC Client starts in the task bar.</source>
        <translation>Démarrer Vantor PC Client réduit dans la barre des tâches.</translation>
    </message>
    <message>
        <source>The application always stays on top.</source>
        <translation>Toujours garder au premier plan.</translation>
    </message>
    <message>
        <source>Vantor PC Client starts automatically on system startup.</source>
        <translation>Lancer Vantor PC Client au démarrage du système.</translation>
    </message>
</context>
<context>
    <name>IPCameraEditDialog</name>
    <message>
        <source>Add IP camera</source>
        <translation>Ajouter une caméra IP</translation>
    </message>
    <message>
        <source>Camera name</source>
        <translation>Nom de la caméra</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Ajouter</translation>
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
        <translation>Ajoutez ou supprimez des caméras IP.</translation>
    </message>
    <message>
        <source>IP Cameras</source>
        <translation>Caméras IP</translation>
    </message>
</context>
<context>
    <name>IPCameraViewWindow</name>
    <message>
        <source>Error code: </source>
        <translation>Code d&apos;erreur : </translation>
    </message>
    <message>
        <source>IP camera observation error. </source>
        <translation>Impossible d&apos;afficher l&apos;image de la caméra IP. </translation>
    </message>
</context>
<context>
    <name>LanguageSettingsPage</name>
    <message>
        <source>Choose a language.</source>
        <translation>Choisissez la langue de l&apos;interface.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Langue</translation>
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
        <translation>Informations de licence</translation>
    </message>
    <message>
        <source>Operating mode:</source>
        <translation>Mode de fonctionnement :</translation>
    </message>
    <message>
        <source>Product version:</source>
        <translation>Version du produit :</translation>
    </message>
    <message>
        <source>System information</source>
        <translation>Informations système</translation>
    </message>
    <message>
        <source>System version:</source>
        <translation>Version du système :</translation>
    </message>
    <message>
        <source>normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>without audio</source>
        <translation>sans audio</translation>
    </message>
    <message>
        <source>without mic</source>
        <translation>sans microphone</translation>
    </message>
    <message>
        <source>without speaker</source>
        <translation>sans haut-parleur</translation>
    </message>
</context>
<context>
    <name>LoginBody</name>
    <message>
        <source>Automatic login</source>
        <translation>Connexion automatique</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Connexion</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Mot de passe</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Serveur</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Nom d&apos;utilisateur</translation>
    </message>
</context>
<context>
    <name>LoginWindow</name>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Se connecter</translation>
    </message>
</context>
<context>
    <name>LogoutSettingsPage</name>
    <message>
        <source>Do you really want to log off?</source>
        <translation>Voulez-vous vous déconnecter ?</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Déconnexion</translation>
    </message>
</context>
<context>
    <name>MainTab</name>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Confirmer la suppression</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Supprimer</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photo?</source>
        <translation>Voulez-vous supprimer la photo sélectionnée ?</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photos?</source>
        <translation>Voulez-vous supprimer les photos sélectionnées ?</translation>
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
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Confirmer la suppression</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Supprimer</translation>
    </message>
    <message>
        <source>Do you really want to delete the photo?</source>
        <translation>Voulez-vous supprimer cette photo ?</translation>
    </message>
</context>
<context>
    <name>RingtoneSettingsPage</name>
    <message>
        <source>Choose a ringtone.</source>
        <translation>Choisissez la sonnerie des appels entrants.</translation>
    </message>
    <message>
        <source>Ringtones</source>
        <translation>Sonneries</translation>
    </message>
</context>
<context>
    <name>ServerFinderDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>IP address</source>
        <translation>Adresse IP</translation>
    </message>
    <message>
        <source>MAC address</source>
        <translation>Adresse MAC</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Sélectionner</translation>
    </message>
    <message>
        <source>Server name</source>
        <translation>Nom du serveur</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Log off</source>
        <translation>Se déconnecter</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
</context>
<context>
    <name>SystemSynchronizationDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Télécharger</translation>
    </message>
    <message>
        <source>System Synchronization</source>
        <translation>Mise à jour requise</translation>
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
        <source>Error call</source>
        <translation>Échec de l&apos;appel</translation>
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
        <source>Unable to establish call.</source>
        <translation>L&apos;appel n&apos;a pas pu être établi.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Une erreur inconnue s&apos;est produite.</translation>
    </message>
</context>
</TS>
