// Desktop notifications from the main script: the client chunk is imported only inside the shell.
import { isDesktop } from '../api/bridge';

/** Asks for permission when needed and shows the notification only once it is granted; failures are ignored. */
export async function showDesktopNotification(title: string, body: string): Promise<void> {
  if (!isDesktop) return;
  try {
    const client = await import('./notifications');
    let granted = await client.isPermissionGranted();
    if (!granted) granted = (await client.requestPermission()) === 'granted';
    if (granted) await client.sendNotification(title, body);
  } catch {
    // A notification is a courtesy; nothing depends on it.
  }
}
