// Opening links and dragging the window.
import { canInvoke, invokeDesktop, invokeOptional } from '../platform/bridge';

export function isOpenableLink(text: string): boolean {
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u0020\u007F]/.test(text)) return false;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (!['https:', 'http:', 'mailto:'].includes(url.protocol)) return false;
  return url.username === '' && url.password === '';
}

export async function openExternalUrl(url: string): Promise<boolean> {
  if (!isOpenableLink(url)) return false;
  try {
    if (canInvoke()) {
      await invokeDesktop('open_external_url', { url });
      return true;
    }
    // With noopener the browser answers no window handle, so the call itself is the answer.
    window.open(url, '_blank', 'noopener,noreferrer');
    return true;
  } catch {
    return false;
  }
}

const NO_DRAG = 'button, a, input, textarea, select, [role="button"], [contenteditable=""], [contenteditable="true"], [data-window-drag="false"]';

export function startWindowDrag(event: { button: number; target: EventTarget | null }): void {
  if (event.button !== 0 || !canInvoke()) return;
  const target = event.target as Element | null;
  if (target && typeof target.closest === 'function' && target.closest(NO_DRAG)) return;
  void invokeOptional('start_window_drag');
}
