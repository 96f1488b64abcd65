// The English texts of start-up and sign-in: the diagnostics, the damaged database, the sign-in, the other
// installation and the first-run wizard; the keys and their order are those of ../ru/start.ts.
import type { start as russian } from '../ru/start';

export const start: Readonly<Record<keyof typeof russian, string>> = {
  // diag
  'diag.title': 'Startup diagnostics',
  'diag.version': 'Version',
  'diag.mode': 'Data mode',
  'diag.mode_portable': 'Portable (next to the app)',
  'diag.mode_fallback': 'Home folder (~/.tallyhour)',
  'diag.users': 'Local accounts',
  'diag.server': 'Server',
  'diag.server_none': 'not set — local mode',
  'diag.pending': 'Queued operations',
  'diag.device_id': 'Device ID',
  'diag.data_dir': 'Data folder',
  'diag.open_folder': 'Open folder',
  'diag.copy': 'Copy report',
  'diag.copied': 'Report copied to the clipboard',
  'diag.copy_failed': 'Could not copy the report',
  'diag.db_line': 'Database: {exists} · {size} · schema v{schema}',
  'diag.config_line': 'config.json: {exists}',
  'diag.backups': 'Database snapshots',
  'diag.corrupt': 'The local database is damaged: {detail}',
  'diag.storage': 'Unreliable data location ({kind}): WAL may misbehave.',
  'diag.open': 'Startup diagnostics',

  // app
  'app.already_running': 'Tallyhour is already running',

  // db
  'db.corrupt_title': 'Database is corrupt',
  'db.corrupt_body':
    'The local Tallyhour database is corrupt and sync is paused. You can try automatic recovery — your data is snapshotted and the damaged file is preserved.',
  'db.corrupt_path': 'File: {path}',
  'db.repair': 'Repair automatically',
  'db.repair_running': 'Recovering…',
  'db.repair_failed': 'Automatic recovery failed. Open the data folder and restore from a backup.',
  'db.open_folder': 'Open data folder',

  // login
  'login.login': 'Login',
  'login.password': 'Password',
  'login.sign_in': 'Sign in',
  'login.creating': 'Creating…',
  'login.tagline': 'Time tracking without the clutter',
  'login.offline_notice':
    'The server is unreachable — you signed in locally. Data is stored on this device and will sync later.',
  'login.password_rule': 'Password — at least {n} characters.',
  'login.first_user_hint':
    'This is the first user on the device. They will become the <strong>administrator</strong> and can manage other accounts (change logins and passwords, delete users).',
  'login.tab_login': 'Login / Password',
  'login.tab_login_tip': 'Sign in with login and password',
  'login.tab_pin': 'PIN',
  'login.tab_pin_tip': 'Quick sign-in with a PIN',
  'login.user': 'User',
  'login.signing_in': 'Signing in…',
  'login.sign_in_tip': 'Sign in to your account',
  'login.web_mode': 'Web mode: desktop commands are unavailable, using the REST API.',

  // migrate
  'migrate.title': 'Data found in another folder',
  'migrate.body':
    'This is the {source} — {users} and {entries}. Import them into the current folder? The current database will be kept as a snapshot.',
  'migrate.in_use':
    'This is the {source}, but another program holds its database. Close that program first, then import.',
  'migrate.users.one': '{n} account',
  'migrate.users.few': '{n} accounts',
  'migrate.users.many': '{n} accounts',
  'migrate.users.other': '{n} accounts',
  'migrate.entries.one': '{n} time entry',
  'migrate.entries.few': '{n} time entries',
  'migrate.entries.many': '{n} time entries',
  'migrate.entries.other': '{n} time entries',
  'migrate.source_portable': 'portable copy next to the app',
  'migrate.source_fallback': 'copy in your home folder (~/.tallyhour)',
  'migrate.import': 'Import and restart',
  'migrate.importing': 'Importing…',
  'migrate.dismiss': 'Not now',
  'migrate.failed': 'Could not import the data: {detail}',

  // wizard
  'wizard.title': 'Welcome to Tallyhour',
  'wizard.subtitle': 'Four quick steps — it takes less than a minute.',
  'wizard.step_language': 'Language',
  'wizard.step_account': 'Account',
  'wizard.step_server': 'Server',
  'wizard.step_done': 'Done',
  'wizard.next': 'Next',
  'wizard.back': 'Back',
  'wizard.skip': 'Skip',
  'wizard.finish': 'Start working',
  'wizard.language_hint': 'You can change the interface language later in the settings.',
  'wizard.account_hint': 'This is the first account on the device — it becomes the administrator.',
  'wizard.name': 'Your name',
  'wizard.name_placeholder': 'Name or surname',
  'wizard.login_hint': 'You will sign in with this login.',
  'wizard.password_repeat': 'Repeat the password',
  'wizard.password_mismatch': 'Passwords do not match',
  'wizard.server_hint':
    'A server address is needed for sync and teamwork. If you work only on this computer, leave it empty.',
  'wizard.server_placeholder': 'https://tallyhour.example.com',
  'wizard.check': 'Check connection',
  'wizard.checking': 'Checking…',
  'wizard.done_title': 'All set!',
  'wizard.done_local': 'Tallyhour works in local mode: your data stays on this computer.',
  'wizard.done_server': 'Sync is set up: your data will also be kept on the server.',
};
