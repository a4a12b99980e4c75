<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>AudioSettingsPage</name>
    <message>
        <source>Audio</source>
        <translation>Звук</translation>
    </message>
    <message>
        <source>Input Volume</source>
        <translation>Громкость микрофона</translation>
    </message>
    <message>
        <source>Output Volume</source>
        <translation>Громкость динамика</translation>
    </message>
</context>
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Выход</translation>
    </message>
</context>
<context>
    <name>CameraList</name>
    <message>
        <source>Cameras</source>
        <translation>Камеры</translation>
    </message>
</context>
<context>
    <name>CameraViewWindow</name>
    <message>
        <source>Unable to start observation. Error-code: </source>
        <translation>Не удаётся запустить просмотр камеры. </translation>
    </message>
</context>
<context>
    <name>ContactList</name>
    <message>
        <source>Doors</source>
        <translation>Двери</translation>
    </message>
</context>
<context>
    <name>DashboardList</name>
    <message>
        <source>Light switch</source>
        <translation>Включить свет</translation>
    </message>
    <message>
        <source>Open last door</source>
        <translation>Открыть последнюю дверь</translation>
    </message>
    <message>
        <source>Ringtone mute</source>
        <translation>Отключить звонок</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Главная</translation>
    </message>
</context>
<context>
    <name>DesignSettingsPage</name>
    <message>
        <source>Black Design</source>
        <translation>Чёрное оформление</translation>
    </message>
    <message>
        <source>Choose the design of your user interface.</source>
        <translation>Выберите оформление интерфейса.</translation>
    </message>
    <message>
        <source>Design</source>
        <translation>Оформление</translation>
    </message>
    <message>
        <source>White Design</source>
        <translation>Белое оформление</translation>
    </message>
</context>
<context>
    <name>DoorImageList</name>
    <message>
        <source>Photos</source>
        <translation>Фото</translation>
    </message>
</context>
<context>
    <name>GeneralSettingsPage</name>
    <message>
        <source>General</source>
        <translation>Общие</translation>
    </message>
    <message>
        <source>Run application in panel mode.</source>
        <translation>Работать в режиме панели.</translation>
    </message>
    <message>
        <source>Show program icon in notification area.</source>
        <translation>Показывать значок в области уведомлений.</translation>
    </message>
    <message>
        <source>Start minimized. Vantor PC Client starts in the task bar.</source>
        <translation>Запускать Vantor PC Client свёрнутым в панель задач.</translation>
    </message>
    <message>
        <source>The application always stays on top.</source>
        <translation>Всегда поверх других окон.</translation>
    </message>
    <message>
        <source>Vantor PC Client starts automatically on system startup.</source>
        <translation>Запускать Vantor PC Client при старте системы.</translation>
    </message>
</context>
<context>
    <name>IPCameraEditDialog</name>
    <message>
        <source>Add IP camera</source>
        <translation>Добавить IP-камеру</translation>
    </message>
    <message>
        <source>Camera name</source>
        <translation>Имя камеры</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Добавить</translation>
    </message>
    <message>
        <source>URL</source>
        <translation>URL-адрес</translation>
    </message>
</context>
<context>
    <name>IPCameraSettingsPage</name>
    <message>
        <source>Add or remove IP cameras.</source>
        <translation>Добавьте или удалите IP-камеры.</translation>
    </message>
    <message>
        <source>IP Cameras</source>
        <translation>IP-камеры</translation>
    </message>
</context>
<context>
    <name>IPCameraViewWindow</name>
    <message>
        <source>Error code: </source>
        <translation>Код ошибки: </translation>
    </message>
    <message>
        <source>IP camera observation error. </source>
        <translation>Не удаётся показать изображение IP-камеры. </translation>
    </message>
</context>
<context>
    <name>LanguageSettingsPage</name>
    <message>
        <source>Choose a language.</source>
        <translation>Выберите язык интерфейса.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Язык</translation>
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
        <translation>Сведения о лицензиях</translation>
    </message>
    <message>
        <source>Operating mode:</source>
        <translation>Режим работы:</translation>
    </message>
    <message>
        <source>Product version:</source>
        <translation>Версия продукта:</translation>
    </message>
    <message>
        <source>System information</source>
        <translation>Сведения о системе</translation>
    </message>
    <message>
        <source>System version:</source>
        <translation>Версия системы:</translation>
    </message>
    <message>
        <source>normal</source>
        <translation>Обычный</translation>
    </message>
    <message>
        <source>without audio</source>
        <translation>без звука</translation>
    </message>
    <message>
        <source>without mic</source>
        <translation>без микрофона</translation>
    </message>
    <message>
        <source>without speaker</source>
        <translation>без динамика</translation>
    </message>
</context>
<context>
    <name>LoginBody</name>
    <message>
        <source>Automatic login</source>
        <translation>Входить автоматически</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Вход</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Сервер</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Имя пользователя</translation>
    </message>
</context>
<context>
    <name>LoginWindow</name>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Войти</translation>
    </message>
</context>
<context>
    <name>LogoutSettingsPage</name>
    <message>
        <source>Do you really want to log off?</source>
        <translation>Выйти из системы?</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Выход из системы</translation>
    </message>
</context>
<context>
    <name>MainTab</name>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Подтверждение удаления</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photo?</source>
        <translation>Удалить выбранное фото?</translation>
    </message>
    <message>
        <source>Do you really want to delete the selected photos?</source>
        <translation>Удалить выбранные фото?</translation>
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
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Подтверждение удаления</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Do you really want to delete the photo?</source>
        <translation>Удалить это фото?</translation>
    </message>
</context>
<context>
    <name>RingtoneSettingsPage</name>
    <message>
        <source>Choose a ringtone.</source>
        <translation>Выберите мелодию входящего вызова.</translation>
    </message>
    <message>
        <source>Ringtones</source>
        <translation>Мелодии звонка</translation>
    </message>
</context>
<context>
    <name>ServerFinderDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>IP address</source>
        <translation>IP-адрес</translation>
    </message>
    <message>
        <source>MAC address</source>
        <translation>MAC-адрес</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Выбрать</translation>
    </message>
    <message>
        <source>Server name</source>
        <translation>Имя сервера</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Log off</source>
        <translation>Выйти</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
</context>
<context>
    <name>SystemSynchronizationDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Скачать</translation>
    </message>
    <message>
        <source>System Synchronization</source>
        <translation>Требуется обновление</translation>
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
        <source>Error call</source>
        <translation>Вызов не удался</translation>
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
        <source>Unable to establish call.</source>
        <translation>Не удалось установить вызов.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Произошла неизвестная ошибка.</translation>
    </message>
</context>
</TS>
