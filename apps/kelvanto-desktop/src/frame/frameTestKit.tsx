// What the frame's rendered tests share: a socket the service never answers until a case makes
// it, and the whole frame for a signed-out user.
import { act, render, screen, within } from '@testing-library/react';
import { parseAccountStatus } from '../api/endpoints';
import { LocaleProvider } from '../i18n/LocaleContext';
import { Frame } from './Frame';
import { PageEventsProvider } from './PageEventsContext';
import { PageEvents } from './pageEvents';

export class QuietSocket {
  static made: QuietSocket[] = [];
  readyState = 0;
  sent: { type: string; request_id?: string; text?: string }[] = [];
  onopen: ((e: unknown) => void) | null = null;
  onmessage: ((e: unknown) => void) | null = null;
  onclose: ((e: unknown) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  constructor(readonly url: string) {
    QuietSocket.made.push(this);
  }
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.readyState = 3;
  }
  emit(type: string, data: Record<string, unknown> = {}) {
    act(() => this.onmessage?.({ data: JSON.stringify({ type, data }) }));
  }
  // The service is back: the socket opens and the service says nothing runs.
  back() {
    this.readyState = 1;
    act(() => this.onopen?.({}));
    this.emit('ready', { conversation_mode: 'task', running: false, execution: { state: 'idle' } });
  }
}

const signedOut = parseAccountStatus({ ok: true, signed_in: false });

export function renderFrame(status = signedOut) {
  return render(
    <LocaleProvider>
      <PageEventsProvider events={new PageEvents()}>
        <Frame status={status} health={null} brand={{ name: null, logo: '', theme: null, enterprise: '' }} refreshStatus={async () => status} />
      </PageEventsProvider>
    </LocaleProvider>,
  );
}

export const frameComposer = async () => (await screen.findByLabelText('Message')) as HTMLTextAreaElement;
export const frameSidebar = () => within(document.querySelector('.sidebar') as HTMLElement);
