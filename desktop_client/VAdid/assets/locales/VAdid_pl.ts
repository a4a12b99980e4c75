<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl_PL">
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Zakończ</translation>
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
        <source>Unknown error.</source>
        <translation>Wystąpił nieznany błąd.</translation>
    </message>
</context>
</TS>
