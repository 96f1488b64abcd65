// The Russian texts of start-up and sign-in: the diagnostics, the damaged database, the sign-in, the other
// installation and the first-run wizard.
export const start = {
  // diag
  'diag.title': 'Диагностика запуска',
  'diag.version': 'Версия',
  'diag.mode': 'Режим данных',
  'diag.mode_portable': 'Портативный (рядом с программой)',
  'diag.mode_fallback': 'Домашняя папка (~/.tallyhour)',
  'diag.users': 'Локальные учётные записи',
  'diag.server': 'Сервер',
  'diag.server_none': 'не задан — локальный режим',
  'diag.pending': 'Операций в очереди',
  'diag.device_id': 'ID устройства',
  'diag.data_dir': 'Папка данных',
  'diag.open_folder': 'Открыть папку',
  'diag.copy': 'Копировать отчёт',
  'diag.copied': 'Отчёт скопирован в буфер обмена',
  'diag.copy_failed': 'Не удалось скопировать отчёт',
  'diag.db_line': 'База данных: {exists} · {size} · схема v{schema}',
  'diag.config_line': 'config.json: {exists}',
  'diag.backups': 'Снимки базы данных',
  'diag.corrupt': 'Локальная база повреждена: {detail}',
  'diag.storage': 'Ненадёжное место хранения данных ({kind}): WAL может работать некорректно.',
  'diag.open': 'Диагностика запуска',

  // app
  'app.already_running': 'Tallyhour уже запущен',

  // db
  'db.corrupt_title': 'База данных повреждена',
  'db.corrupt_body':
    'Локальная база Tallyhour повреждена, синхронизация приостановлена. Можно попробовать автоматическое восстановление — данные сохраняются в резервную копию, повреждённый файл тоже сохраняется.',
  'db.corrupt_path': 'Файл: {path}',
  'db.repair': 'Восстановить автоматически',
  'db.repair_running': 'Восстановление…',
  'db.repair_failed': 'Не удалось восстановить автоматически. Откройте папку данных и восстановите из резервной копии.',
  'db.open_folder': 'Открыть папку данных',

  // login
  'login.login': 'Логин',
  'login.password': 'Пароль',
  'login.sign_in': 'Войти',
  'login.creating': 'Создание…',
  'login.tagline': 'Учёт времени без лишнего',
  'login.offline_notice':
    'Сервер недоступен — вход выполнен локально. Данные сохраняются на этом устройстве и синхронизируются позже.',
  'login.password_rule': 'Пароль — не короче {n} символов.',
  'login.first_user_hint':
    'Это первый пользователь на устройстве. Он станет <strong>администратором</strong> и сможет управлять другими учётными записями (менять логины и пароли, удалять пользователей).',
  'login.tab_login': 'Логин / пароль',
  'login.tab_login_tip': 'Вход по логину и паролю',
  'login.tab_pin': 'PIN',
  'login.tab_pin_tip': 'Быстрый вход по PIN-коду',
  'login.user': 'Пользователь',
  'login.signing_in': 'Вход…',
  'login.sign_in_tip': 'Войти в учётную запись',
  'login.web_mode': 'Веб-режим: команды десктопа недоступны, используется REST API.',

  // migrate
  'migrate.title': 'Найдены данные в другой папке',
  'migrate.body':
    'Это {source} — {users} и {entries}. Импортировать их в текущую папку? Текущая база будет сохранена как снимок.',
  'migrate.in_use':
    'Это {source}, но её базу держит другая программа. Сначала закройте ту программу, затем импортируйте.',
  'migrate.users.one': '{n} учётная запись',
  'migrate.users.few': '{n} учётные записи',
  'migrate.users.many': '{n} учётных записей',
  'migrate.users.other': '{n} учётной записи',
  'migrate.entries.one': '{n} запись времени',
  'migrate.entries.few': '{n} записи времени',
  'migrate.entries.many': '{n} записей времени',
  'migrate.entries.other': '{n} записи времени',
  'migrate.source_portable': 'портативная копия рядом с программой',
  'migrate.source_fallback': 'копия в домашней папке (~/.tallyhour)',
  'migrate.import': 'Импортировать и перезапустить',
  'migrate.importing': 'Импорт…',
  'migrate.dismiss': 'Не сейчас',
  'migrate.failed': 'Не удалось импортировать данные: {detail}',

  // wizard
  'wizard.title': 'Добро пожаловать в Tallyhour',
  'wizard.subtitle': 'Четыре коротких шага — меньше минуты.',
  'wizard.step_language': 'Язык',
  'wizard.step_account': 'Учётная запись',
  'wizard.step_server': 'Сервер',
  'wizard.step_done': 'Готово',
  'wizard.next': 'Далее',
  'wizard.back': 'Назад',
  'wizard.skip': 'Пропустить',
  'wizard.finish': 'Начать работу',
  'wizard.language_hint': 'Язык интерфейса можно поменять позже в настройках.',
  'wizard.account_hint': 'Это первая учётная запись на устройстве — она станет администратором.',
  'wizard.name': 'Ваше имя',
  'wizard.name_placeholder': 'Имя или фамилия',
  'wizard.login_hint': 'С этим логином вы будете входить в программу.',
  'wizard.password_repeat': 'Повторите пароль',
  'wizard.password_mismatch': 'Пароли не совпадают',
  'wizard.server_hint':
    'Адрес сервера нужен для синхронизации и командной работы. Если вы работаете только на этом компьютере, оставьте поле пустым.',
  'wizard.server_placeholder': 'https://tallyhour.example.com',
  'wizard.check': 'Проверить соединение',
  'wizard.checking': 'Проверка…',
  'wizard.done_title': 'Всё готово!',
  'wizard.done_local': 'Tallyhour работает в локальном режиме: данные остаются на этом компьютере.',
  'wizard.done_server': 'Синхронизация настроена: данные будут храниться и на сервере.',
} satisfies Record<string, string>;
