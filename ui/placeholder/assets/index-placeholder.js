// Stand-in page until the interface's build exists: shows the back end's version.
const root = document.getElementById('app');
if (!root) throw new Error('Tallyhour: #app root element not found');
const title = document.createElement('h1');
title.textContent = 'Tallyhour';
const status = document.createElement('p');
status.id = 'status';
root.append(title, status);
const shell = window.__TALLYHOUR__;
if (shell) {
  shell.invoke('app_version', {}).then(
    (version) => { status.textContent = 'Version ' + version; },
    (error) => { status.textContent = String(error); });
} else {
  status.textContent = 'Outside the desktop program.';
}
