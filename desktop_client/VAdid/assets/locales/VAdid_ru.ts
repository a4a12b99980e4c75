<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Выход</translation>
    </message>
</context>
<context>
    <name>WindowManager</name>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Account already in use!
Force login?</source>
        <translation>Эта учётная запись уже используется.
Всё равно войти?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Cannot open SIP port.</source>
        <translation>Не удаётся открыть SIP-порт.</translation>
    </message>
    <message>
        <source>Client not supported.</source>
        <translation>Эта версия клиента не поддерживается.</translation>
    </message>
    <message>
        <source>Connection to server lost.</source>
        <translation>Соединение с сервером потеряно.</translation>
    </message>
    <message>
        <source>Error account in use</source>
        <translation>Учётная запись занята</translation>
    </message>
    <message>
        <source>Error client support</source>
        <translation>Клиент не поддерживается</translation>
    </message>
    <message>
        <source>Error connect</source>
        <translation>Ошибка соединения</translation>
    </message>
    <message>
        <source>Error incompatible</source>
        <translation>Несовместимый клиент</translation>
    </message>
    <message>
        <source>Error login</source>
        <translation>Ошибка входа</translation>
    </message>
    <message>
        <source>Error no audio device</source>
        <translation>Нет аудиоустройства</translation>
    </message>
    <message>
        <source>Error sip connection lost</source>
        <translation>Соединение потеряно</translation>
    </message>
    <message>
        <source>Error sip port in use</source>
        <translation>SIP-порт занят</translation>
    </message>
    <message>
        <source>Error unknown</source>
        <translation>Неизвестная ошибка</translation>
    </message>
    <message>
        <source>Error version</source>
        <translation>Неверная версия</translation>
    </message>
    <message>
        <source>Invalid user name or password.</source>
        <translation>Неверное имя пользователя или пароль.</translation>
    </message>
    <message>
        <source>No audio device found.</source>
        <translation>Аудиоустройство не найдено.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>System Version %1 requires Client Version %2!</source>
        <translation>Для версии системы %1 требуется версия клиента %2.</translation>
    </message>
    <message>
        <source>This client is not compatible.</source>
        <translation>Этот клиент несовместим с системой.</translation>
    </message>
    <message>
        <source>Unable to connect to server.</source>
        <translation>Не удаётся подключиться к серверу.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Произошла неизвестная ошибка.</translation>
    </message>
</context>
</TS>
