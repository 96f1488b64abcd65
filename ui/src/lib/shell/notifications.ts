// The shell's desktop-notification client; a chunk of its own, loaded when a notification is first shown.
import { shellCall } from './shell';

export async function isPermissionGranted(): Promise<boolean> {
  return (await shellCall('plugin:notification|is_permission_granted', {})) === true;
}

export async function requestPermission(): Promise<string> {
  return String(await shellCall('plugin:notification|request_permission', {}));
}

export async function sendNotification(title: string, body: string): Promise<void> {
  await shellCall('plugin:notification|notify', { options: { title, body } });
}
