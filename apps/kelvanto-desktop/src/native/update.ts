// The page's update control: one state for the whole page, driven by the native update
// commands and their progress event.
import { presentFailure, type Translator } from '../api/errors';
import { invokeDesktop, listenNative, rejectionText } from '../platform/bridge';

export type UpdatePhase =
  | 'idle' | 'checking' | 'available' | 'none' | 'error'
  | 'downloading' | 'verifying' | 'ready' | 'installing' | 'workflow-busy'
  // The install cannot succeed where the program is installed: nothing is offered again.
  | 'blocked';

export interface UpdateInfo { version: string; notes?: string | null }
export interface ChannelRecord { channel: 'stable' | 'beta'; active_channel: 'stable' | 'beta'; can_switch: boolean }
export interface UpdateProgress { downloaded: number; total?: number | null; stage: 'downloading' | 'verifying' | 'ready' }

export interface UpdateState {
  update: UpdateInfo | null;
  phase: UpdatePhase;
  progress: number | null;
  channel: ChannelRecord | null;
  channelError: boolean;
  saving: boolean;
  busy: boolean; // one update action at a time
  // Why the update installed before this start failed and was undone, as the desktop says it.
  installFailure: string | null;
  // What the last download or install was rejected with, shown beside the control, and the step
  // that failed.
  failure: unknown;
  failedStep: UpdateStep | null;
}

export type UpdateStep = 'download' | 'verify' | 'install';

export const initialUpdateState: UpdateState = {
  update: null, phase: 'idle', progress: null, channel: null, channelError: false, saving: false, busy: false,
  installFailure: null, failure: null, failedStep: null,
};

export const WORKFLOW_BUSY = 'WORKFLOW_UPDATE_BUSY';
// The head of the desktop's sentences for an install that cannot succeed here, whatever is retried.
export const INSTALL_IMPOSSIBLE = 'Updates cannot be installed here: ';

function channelDiffers(s: UpdateState): boolean {
  return s.channel !== null && s.channel.channel !== s.channel.active_channel;
}

export function canCheck(s: UpdateState): boolean {
  return !s.busy && !channelDiffers(s) && s.phase !== 'ready' && s.phase !== 'workflow-busy' && s.phase !== 'blocked';
}

export function canStart(s: UpdateState): boolean {
  return s.update !== null && !s.busy && !channelDiffers(s) && s.phase !== 'blocked';
}

export function failurePhase(reason: unknown): UpdatePhase {
  const text = rejectionText(reason) ?? (typeof reason === 'object' && reason ? JSON.stringify(reason) : '');
  if (text.includes(WORKFLOW_BUSY)) return 'workflow-busy';
  return text.includes(INSTALL_IMPOSSIBLE) ? 'blocked' : 'error';
}

// What the control says under itself after a failed download or install: what failed and,
// where the desktop said it, why and what to do. Null when there is nothing to say.
export function updateFailureText(s: UpdateState, t: Translator): string | null {
  if (s.phase === 'blocked') return presentFailure('This update cannot be installed here.', s.failure, t);
  if (s.phase !== 'error' || s.failure === null) return null;
  const text = presentFailure(STEP_FAILED[s.failedStep ?? 'install'], desktopFailure(s.failure), t);
  // The status the desktop named is said in every language, even where its sentence is not.
  const status = /\bstatus:?\s*(\d{3})\b/i.exec(rejectionText(s.failure) ?? '')?.[1];
  return status && !text.includes(`HTTP ${status}`) ? `${text}\nHTTP ${status}` : text;
}

function namesSignature(reason: unknown): boolean {
  return /signature|signing key/i.test(rejectionText(reason) ?? '');
}

const STEP_FAILED: Record<UpdateStep, string> = {
  download: 'The update could not be downloaded.',
  verify: 'The update could not be verified.',
  install: 'The update could not be installed.',
};

// A rejection of the update commands is the desktop's own sentence on why: the error path shows
// it as it shows a service's message (in English, or where the dictionary knows it).
function desktopFailure(reason: unknown): unknown {
  const text = rejectionText(reason);
  return text === null ? reason : { error: text };
}

export function applyProgress(s: UpdateState, p: UpdateProgress): UpdateState {
  if (s.phase !== 'downloading' && s.phase !== 'verifying' && s.phase !== 'installing') return s;
  if (p.stage === 'ready' || p.stage === 'verifying') {
    return { ...s, progress: 100, phase: s.phase === 'installing' ? 'installing' : 'verifying' };
  }
  const total = p.total ?? 0;
  const progress = total > 0 ? Math.min(99, Math.max(0, Math.floor((p.downloaded / total) * 100))) : null;
  return { ...s, progress };
}

export function buttonLabel(s: UpdateState): { label: string; hint: string; disabled: boolean; vars: Record<string, string | number> } {
  const version = s.update?.version ?? '';
  let label = 'Download update';
  const vars: Record<string, string | number> = { version };
  if (s.phase === 'downloading') {
    if (s.progress === null) label = 'Downloading…';
    else {
      label = '{percent}%';
      vars.percent = s.progress;
    }
  } else if (s.phase === 'verifying') label = 'Verifying update…';
  else if (s.phase === 'installing') label = 'Installing…';
  else if (s.phase === 'workflow-busy') label = 'Update after video task';
  else if (s.phase === 'ready') label = 'Restart to update';
  else if (s.phase === 'error') label = 'Retry update';
  else if (s.phase === 'blocked') label = "Can't install here";
  const hint =
    s.phase === 'workflow-busy'
      ? 'A video task is running. Finish it or wait for review, then click to update.'
      : s.phase === 'error'
        ? 'Update failed. Click to retry.'
        : s.phase === 'blocked'
          ? 'This update cannot be installed here.'
          : 'Update to v{version}';
  const disabled = ['checking', 'downloading', 'verifying', 'installing', 'blocked'].includes(s.phase);
  return { label, hint, disabled, vars };
}

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
type Listen = <T>(name: string, handler: (payload: T) => void) => Promise<() => void>;

export class UpdateController {
  private state: UpdateState = initialUpdateState;
  private readonly listeners = new Set<(s: UpdateState) => void>();

  constructor(
    private readonly invoke: Invoke = invokeDesktop,
    private readonly listen: Listen = listenNative,
  ) {}

  get current(): UpdateState {
    return this.state;
  }

  subscribe(listener: (s: UpdateState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(next: Partial<UpdateState>): void {
    this.state = { ...this.state, ...next };
    for (const listener of this.listeners) listener(this.state);
  }

  async loadChannel(): Promise<void> {
    try {
      this.set({ channel: await this.invoke<ChannelRecord>('get_update_channel'), channelError: false });
    } catch {
      this.set({ channelError: true });
    }
  }

  async loadInstallFailure(): Promise<void> {
    try {
      this.set({ installFailure: await this.invoke<string | null>('get_update_install_failure') });
    } catch {
      // An older desktop does not know the command: nothing to tell.
    }
  }

  async check(): Promise<void> {
    if (!canCheck(this.state)) return;
    const before = this.state.phase;
    this.set({ busy: true, phase: 'checking' });
    try {
      const update = await this.invoke<UpdateInfo | null>('check_for_update');
      this.set({ update, phase: update ? 'available' : 'none' });
    } catch {
      // A check that failed while a release is already offered leaves the offer as it was; it
      // must not turn the button into "Retry update" for an update that never failed.
      this.set({ phase: this.state.update ? (before === 'checking' ? 'available' : before) : 'error' });
    } finally {
      this.set({ busy: false });
    }
  }

  async start(): Promise<void> {
    if (!canStart(this.state)) return;
    this.set({ busy: true, failure: null, failedStep: null });
    try {
      if (this.state.phase === 'ready' || this.state.phase === 'workflow-busy') {
        this.set({ phase: 'installing' });
        await this.invoke('install_update');
        return;
      }
      this.set({ phase: 'downloading', progress: null });
      // The progress listener must be in place before the first event can arrive.
      const unlisten = await this.listen<UpdateProgress>('update-download-progress', (p) => this.set(applyProgress(this.state, p)));
      try {
        await this.invoke('download_update');
        this.set({ phase: 'ready', progress: 100 });
      } finally {
        unlisten();
      }
    } catch (reason) {
      const phase = this.state.phase;
      // Installing checks the installer's signature again: a signature that fails there is a
      // failed verification, not a failed install.
      const failedStep: UpdateStep = phase === 'verifying' || (phase === 'installing' && namesSignature(reason)) ? 'verify' : phase === 'installing' ? 'install' : 'download';
      this.set({ phase: failurePhase(reason), failure: reason, failedStep });
    } finally {
      this.set({ busy: false });
    }
  }

  async chooseChannel(channel: 'stable' | 'beta'): Promise<void> {
    if (this.state.busy) return;
    this.set({ busy: true, saving: true });
    try {
      const record = await this.invoke<ChannelRecord>('set_update_channel', { channel });
      this.set({ channel: record, channelError: false, update: null, phase: 'idle', progress: null });
    } catch {
      this.set({ channelError: true });
    } finally {
      this.set({ busy: false, saving: false });
    }
  }

  // Load the channel now, check 15 s after start and then every 30 minutes.
  startSchedule(): () => void {
    void this.loadChannel();
    void this.loadInstallFailure();
    let interval: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      void this.check();
      interval = setInterval(() => void this.check(), 30 * 60 * 1000);
    }, 15_000);
    return () => {
      clearTimeout(first);
      if (interval) clearInterval(interval);
    };
  }
}
