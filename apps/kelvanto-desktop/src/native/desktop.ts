// The desktop's own settings: open at login, keep-awake, and the folder chooser.
import { invokeDesktop, invokeOptional } from '../platform/bridge';

// Each answers the state the native side reports after the call; a missing answer means off.
export async function getAutostart(): Promise<boolean> {
  return (await invokeOptional<boolean>('get_autostart')) === true;
}

export async function setAutostart(enabled: boolean): Promise<boolean> {
  return (await invokeOptional<boolean>('set_autostart', { enabled })) === true;
}

export async function getKeepAwake(): Promise<boolean> {
  return (await invokeOptional<boolean>('get_keep_awake')) === true;
}

export async function setKeepAwake(enabled: boolean): Promise<boolean> {
  return (await invokeOptional<boolean>('set_keep_awake', { enabled })) === true;
}

// The chosen folder, or null when nothing was chosen.
export async function pickFolder(): Promise<string | null> {
  const path = await invokeDesktop<string | null>('pick_folder');
  return typeof path === 'string' && path !== '' ? path : null;
}
