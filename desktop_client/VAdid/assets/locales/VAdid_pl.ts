<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl_PL">
<context>
    <name>AudioSettingsPage</name>
    <message>
        <source>Audio</source>
        <translation>Dźwięk</translation>
    </message>
    <message>
        <source>Input Volume</source>
        <translation>Głośność mikrofonu</translation>
    </message>
    <message>
        <source>Output Volume</source>
        <translation>Głośność głośnika</translation>
    </message>
</context>
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Zakończ</translation>
    </message>
</context>
<context>
    <name>CameraList</name>
    <message>
        <source>Cameras</source>
        <translation>Kamery</translation>
    </message>
</context>
<context>
    <name>CameraViewWindow</name>
    <message>
        <source>Unable to start observation. Error-code: </source>
        <translation>Nie można uruchomić podglądu kamery. </translation>
    </message>
</context>
<context>
    <name>ContactList</name>
    <message>
        <source>Doors</source>
        <translation>Drzwi</translation>
    </message>
</context>
<context>
    <name>DashboardList</name>
    <message>
        <source>Light switch</source>
        <translation>Włącz światło</translation>
    </message>
    <message>
        <source>Open last door</source>
        <translation>Otwórz ostatnie drzwi</translation>
    </message>
    <message>
        <source>Ringtone mute</source>
        <translation>Wycisz dzwonek</translation>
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
        <translation>Motyw czarny</translation>
    </message>
    <message>
        <source>Choose the design of your user interface.</source>
        <translation>Wybierz wygląd interfejsu.</translation>
    </message>
    <message>
        <source>Design</source>
        <translation>Motyw</translation>
    </message>
    <message>
        <source>White Design</source>
        <translation>Motyw biały</translation>
    </message>
</context>
<context>
    <name>DoorImageList</name>
    <message>
        <source>Photos</source>
        <translation>Zdjęcia</translation>
    </message>
</context>
<context>
    <name>GeneralSettingsPage</name>
    <message>
        <source>General</source>
        <translation>Ogólne</translation>
    </message>
    <message>
        <source>Run application in panel mode.</source>
        <translation>Uruchamiaj w trybie panelu.</translation>
    </message>
    <message>
        <source>Show program icon in notification area.</source>
        <translation>Pokazuj ikonę programu w obszarze powiadomień.</translation>
    </message>
    <message>
        <source>Start minimized. Vantor PC Client starts in the task bar.</source>
        <translation>Uruchamiaj Vantor PC Client zminimalizowany na pasku zadań.</translation>
    </message>
    <message>
        <source>The application always stays on top.</source>
        <translation>Zawsze na wierzchu innych okien.</translation>
    </message>
    <message>
        <source>Vantor PC Client starts automatically on system startup.</source>
        <translation>Uruchamiaj Vantor PC Client przy starcie systemu.</translation>
    </message>
</context>
<context>
    <name>IPCameraEditDialog</name>
    <message>
        <source>Add IP camera</source>
        <translation>Dodaj kamerę IP</translation>
    </message>
    <message>
        <source>Camera name</source>
        <translation>Nazwa kamery</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Dodaj</translation>
    </message>
    <message>
        <source>URL</source>
        <translation>Adres URL</translation>
    </message>
</context>
<context>
    <name>IPCameraSettingsPage</name>
    <message>
        <source>Add or remove IP cameras.</source>
        <translation>Dodaj lub usuń kamery IP.</translation>
    </message>
    <message>
        <source>IP Cameras</source>
        <translation>Kamery IP</translation>
    </message>
</context>
<context>
    <name>IPCameraViewWindow</name>
    <message>
        <source>Error code: </source>
        <translation>Kod błędu: </translation>
    </message>
    <message>
        <source>IP camera observation error. </source>
        <translation>Nie można wyświetlić obrazu z kamery IP. </translation>
    </message>
</context>
<context>
    <name>LanguageSettingsPage</name>
    <message>
        <source>Choose a language.</source>
        <translation>Wybierz język interfejsu.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Język</translation>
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
        <translation>Informacje o licencjach</translation>
    </message>
    <message>
        <source>Operating mode:</source>
        <translation>Tryb pracy:</translation>
    </message>
    <message>
        <source>Product version:</source>
        <translation>Wersja produktu:</translation>
    </message>
    <message>
        <source>System information</source>
        <translation>Informacje o systemie</translation>
    </message>
    <message>
        <source>System version:</source>
        <translation>Wersja systemu:</translation>
    </message>
    <message>
        <source>normal</source>
        <translation>Normalny</translation>
    </message>
    <message>
        <source>without audio</source>
        <translation>bez dźwięku</translation>
    </message>
    <message>
        <source>without mic</source>
        <translation>bez mikrofonu</translation>
    </message>
    <message>
        <source>without speaker</source>
        <translation>bez głośnika</translation>
    </message>
</context>
<context>
    <name>LoginBody</name>
    <message>
        <source>Automatic login</source>
        <translation>Logowanie automatyczne</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Logowanie</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Hasło</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Serwer</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Nazwa użytkownika</translation>
    </message>
</context>
<context>
    <name>LoginWindow</name>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Zaloguj</translation>
    </message>
</context>
<context>
    <name>LogoutSettingsPage</name>
    <message>
        <source>Do you really want to log off?</source>
        <translation>Czy na pewno chcesz się wylogować?</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Wylogowanie</translation>
    </message>
</context>
<context>
    <name>MainTab</name>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Potwierdź usunięcie</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Usuń</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photo?</source>
        <translation>Czy na pewno usunąć zaznaczone zdjęcie?</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photos?</source>
        <translation>Czy na pewno usunąć zaznaczone zdjęcia?</translation>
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
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Potwierdź usunięcie</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Usuń</translation>
    </message>
    <message>
        <source>Do you really want to delete the photo?</source>
        <translation>Czy na pewno usunąć to zdjęcie?</translation>
    </message>
</context>
<context>
    <name>RingtoneSettingsPage</name>
    <message>
        <source>Choose a ringtone.</source>
        <translation>Wybierz dzwonek połączeń przychodzących.</translation>
    </message>
    <message>
        <source>Ringtones</source>
        <translation>Dzwonki</translation>
    </message>
</context>
<context>
    <name>ServerFinderDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>IP address</source>
        <translation>Adres IP</translation>
    </message>
    <message>
        <source>MAC address</source>
        <translation>Adres MAC</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Wybierz</translation>
    </message>
    <message>
        <source>Server name</source>
        <translation>Nazwa serwera</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>Log off</source>
        <translation>Wyloguj</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Zapisz</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ustawienia</translation>
    </message>
</context>
<context>
    <name>SystemSynchronizationDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Pobierz</translation>
    </message>
    <message>
        <source>System Synchronization</source>
        <translation>Wymagana aktualizacja</translation>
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
        <translation>To konto jest już używane.
Zalogować mimo to?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>Cannot open SIP port.</source>
        <translation>Nie można otworzyć portu SIP.</translation>
    </message>
    <message>
        <source>Client not supported.</source>
        <translation>Ta wersja klienta nie jest obsługiwana.</translation>
    </message>
    <message>
        <source>Connection to server lost.</source>
        <translation>Utracono połączenie z serwerem.</translation>
    </message>
    <message>
        <source>Error account in use</source>
        <translation>Konto w użyciu</translation>
    </message>
    <message>
        <source>Error call</source>
        <translation>Połączenie nieudane</translation>
    </message>
    <message>
        <source>Error client support</source>
        <translation>Klient nieobsługiwany</translation>
    </message>
    <message>
        <source>Error connect</source>
        <translation>Błąd połączenia</translation>
    </message>
    <message>
        <source>Error incompatible</source>
        <translation>Niezgodny klient</translation>
    </message>
    <message>
        <source>Error login</source>
        <translation>Logowanie nie powiodło się</translation>
    </message>
    <message>
        <source>Error no audio device</source>
        <translation>Brak urządzenia audio</translation>
    </message>
    <message>
        <source>Error sip connection lost</source>
        <translation>Połączenie utracone</translation>
    </message>
    <message>
        <source>Error sip port in use</source>
        <translation>Port SIP zajęty</translation>
    </message>
    <message>
        <source>Error unknown</source>
        <translation>Nieznany błąd</translation>
    </message>
    <message>
        <source>Error version</source>
        <translation>Nieprawidłowa wersja</translation>
    </message>
    <message>
        <source>Invalid user name or password.</source>
        <translation>Nieprawidłowa nazwa użytkownika lub hasło.</translation>
    </message>
    <message>
        <source>No audio device found.</source>
        <translation>Nie znaleziono urządzenia audio.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>System Version %1 requires Client Version %2!</source>
        <translation>Wersja systemu %1 wymaga wersji klienta %2.</translation>
    </message>
    <message>
        <source>This client is not compatible.</source>
        <translation>Ten klient nie jest zgodny z systemem.</translation>
    </message>
    <message>
        <source>Unable to connect to server.</source>
        <translation>Nie można połączyć się z serwerem.</translation>
    </message>
    <message>
        <source>Unable to establish call.</source>
        <translation>Nie udało się nawiązać połączenia.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Wystąpił nieznany błąd.</translation>
    </message>
</context>
</TS>
