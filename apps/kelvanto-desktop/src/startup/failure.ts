// The start-up failure record, from the native side or the page's own fallback.
import { scrubServiceMessage } from '../api/errors';
import { inDesktop, invokeDesktop } from '../platform/bridge';
import { ownValue } from '../util/own';

export interface StartupFailure {
  status: string;
  code: string;
  detail: string | null;
  server_path: string;
  log_path: string;
  previous_log_path: string;
  log_available: boolean;
  port: number;
  repairable_files?: string[];
}

export const FAILURE_SENTENCES: Record<string, string> = {
  local_config_invalid: 'Local configuration is damaged and prevented the service from starting.',
  startup_account_failed: 'The local service could not load account status. Login is unavailable until it recovers.',
  sidecar_missing: 'The local service executable is missing from this installation.',
  sidecar_spawn_failed: 'The operating system could not start the local service.',
  sidecar_exited: 'The local service exited before it became ready.',
  sidecar_unreachable: 'The local service is still running, but it did not open its health endpoint within one minute.',
  sidecar_status_failed: 'kelvanto-qvm could not inspect the local service process.',
  sidecar_not_running: 'The local service is not running.',
};

// A service that was running and then failed did not fail to start: these codes say so.
export const STOPPED_SENTENCES: Record<string, string> = {
  sidecar_exited: 'The local service stopped unexpectedly.',
  sidecar_unreachable: 'The local service is still running, but it stopped responding.',
};

export const UNRESPONSIVE_DETAIL = 'The local service did not answer its last three health checks.';

// The sentence of a code the native side reports; unknown codes have none. `stopped`: the
// service had been running in this session.
export function failureSentence(code: string, stopped = false): string | undefined {
  return (stopped ? ownValue(STOPPED_SENTENCES, code) : undefined) ?? ownValue(FAILURE_SENTENCES, code);
}

export function fallbackFailure(code: string | null, detail: string): StartupFailure {
  return {
    status: 'failed',
    code: code ?? 'sidecar_unreachable',
    detail,
    server_path: 'qvm',
    log_path: '~/.qvm/logs/kelvanto.log',
    previous_log_path: '~/.qvm/logs/kelvanto.log.old',
    log_available: false,
    port: 8765,
  };
}

// The native record wins, except that an account failure the page saw is more telling than
// "unreachable".
export function mergeFailure(native: StartupFailure | null, code: string | null, detail: string): StartupFailure {
  if (!native) return fallbackFailure(code, detail);
  if (code !== null && native.code === 'sidecar_unreachable') return { ...native, status: 'failed', code, detail };
  if (native.detail === null || native.detail === undefined || native.detail === '') return { ...native, detail };
  return native;
}

export async function resolveFailure(code: string | null, detail: string): Promise<StartupFailure> {
  if (!inDesktop()) return fallbackFailure(code, detail);
  try {
    return mergeFailure(await invokeDesktop<StartupFailure>('get_startup_diagnostics'), code, detail);
  } catch {
    return fallbackFailure(code, detail);
  }
}

// What the desktop says of the service: ended, with its record (any status but "starting");
// still being prepared for its first start (the packaged workflow installing, which may take
// minutes); or null while it runs or outside the desktop. No service at all is the moment
// between a stop and its restart (a plugin change restarts it), not a failure. Rejects when the
// desktop cannot say, so that a lost answer is not taken for one.
export type ServiceState = { kind: 'ended'; failure: StartupFailure } | { kind: 'preparing' };

export const PREPARING_CODE = 'sidecar_preparing';

export async function serviceState(): Promise<ServiceState | null> {
  if (!inDesktop()) return null;
  const failure = await invokeDesktop<StartupFailure>('get_startup_diagnostics');
  if (!failure) return null;
  if (failure.code === PREPARING_CODE) return { kind: 'preparing' };
  return failure.status !== 'starting' && failure.code !== 'sidecar_not_running' ? { kind: 'ended', failure } : null;
}

// The ended service's record; null also when the desktop cannot say.
export async function endedService(): Promise<StartupFailure | null> {
  const state = await serviceState().catch(() => null);
  return state?.kind === 'ended' ? state.failure : null;
}

export function diagnosticsText(f: StartupFailure): string {
  const lines = [`code=${f.code}`, `port=${f.port}`, `server=${f.server_path}`, `log=${f.log_path}`, `previous_log=${f.previous_log_path}`];
  // Copied for support, so no credential the detail quotes goes with it.
  if (f.detail) lines.push(`detail=${scrubServiceMessage(f.detail)}`);
  return lines.join('\n');
}
