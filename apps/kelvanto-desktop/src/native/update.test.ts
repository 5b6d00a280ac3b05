import { describe, expect, it } from 'vitest';
import { translate, type Locale } from '../i18n/locale';
import { UpdateController, applyProgress, buttonLabel, canCheck, canStart, failurePhase, initialUpdateState, updateFailureText, type UpdateState } from './update';

const at = (phase: UpdateState['phase'], extra: Partial<UpdateState> = {}): UpdateState => ({ ...initialUpdateState, phase, ...extra });

describe('applyProgress', () => {
  it.each([
    ['downloading', { downloaded: 50, total: 200, stage: 'downloading' }, 'downloading', 25],
    ['downloading', { downloaded: 200, total: 200, stage: 'downloading' }, 'downloading', 99],
    ['downloading', { downloaded: 5, total: 0, stage: 'downloading' }, 'downloading', null],
    ['downloading', { downloaded: 5, total: null, stage: 'downloading' }, 'downloading', null],
    ['downloading', { downloaded: 5, stage: 'verifying' }, 'verifying', 100],
    ['downloading', { downloaded: 5, stage: 'ready' }, 'verifying', 100],
    ['installing', { downloaded: 5, stage: 'ready' }, 'installing', 100],
    ['available', { downloaded: 5, total: 10, stage: 'downloading' }, 'available', null],
    ['idle', { downloaded: 5, stage: 'ready' }, 'idle', null],
  ] as const)('%s + %j -> %s %s', (phase, payload, wantPhase, wantProgress) => {
    const next = applyProgress(at(phase), payload);
    expect([next.phase, next.progress]).toEqual([wantPhase, wantProgress]);
  });
});

describe('update rules', () => {
  it.each([
    ['WORKFLOW_UPDATE_BUSY', 'workflow-busy'],
    ['cannot update now: WORKFLOW_UPDATE_BUSY (a render runs)', 'workflow-busy'],
    [new Error('x WORKFLOW_UPDATE_BUSY y'), 'workflow-busy'],
    ['signature did not verify', 'error'],
    ['Updates cannot be installed here: the file system Kelvanto is installed on cannot swap two folders in one step.', 'blocked'],
    [null, 'error'],
  ])('failure %j -> %s', (reason, phase) => expect(failurePhase(reason)).toBe(phase));

  it('skips checks while busy, on another channel, or ready', () => {
    expect(canCheck(at('idle'))).toBe(true);
    expect(canCheck(at('idle', { busy: true }))).toBe(false);
    expect(canCheck(at('ready'))).toBe(false);
    expect(canCheck(at('workflow-busy'))).toBe(false);
    // An install that cannot succeed here is not offered again in this run.
    expect(canCheck(at('blocked'))).toBe(false);
    expect(canStart(at('blocked', { update: { version: '141.0.0' } }))).toBe(false);
    expect(canCheck(at('none', { channel: { channel: 'beta', active_channel: 'stable', can_switch: true } }))).toBe(false);
  });

  it.each([
    [at('downloading'), 'Downloading…', true],
    [at('downloading', { progress: 42 }), '{percent}%', true],
    [at('ready'), 'Restart to update', false],
    [at('workflow-busy'), 'Update after video task', false],
    [at('error'), 'Retry update', false],
    [at('blocked'), "Can't install here", true],
    [at('available'), 'Download update', false],
  ])('button for %j', (state, label, disabled) => {
    expect(buttonLabel(state)).toMatchObject({ label, disabled });
  });
});

function fakeBridge(answers: Record<string, (args?: Record<string, unknown>) => unknown>) {
  const calls: string[] = [];
  let progress: ((p: unknown) => void) | null = null;
  const invoke = async <T,>(name: string, args?: Record<string, unknown>): Promise<T> => {
    calls.push(name);
    const answer = answers[name];
    if (!answer) throw new Error(`unexpected ${name}`);
    return answer(args) as T;
  };
  const listen = async <T,>(name: string, handler: (p: T) => void) => {
    calls.push(`listen:${name}`);
    progress = handler as (p: unknown) => void;
    return () => {
      progress = null;
    };
  };
  return { calls, invoke, listen, emit: (p: unknown) => progress?.(p) };
}

describe('UpdateController', () => {
  it('checks, downloads with progress and then installs', async () => {
    const bridge = fakeBridge({
      check_for_update: () => ({ version: '141.0.0' }),
      download_update: () => {
        bridge.emit({ downloaded: 30, total: 100, stage: 'downloading' });
        expect(controller.current).toMatchObject({ phase: 'downloading', progress: 30 });
        return null;
      },
      install_update: () => null,
    });
    const controller = new UpdateController(bridge.invoke, bridge.listen);
    await controller.check();
    expect(controller.current).toMatchObject({ phase: 'available', update: { version: '141.0.0' } });
    await controller.start();
    expect(controller.current).toMatchObject({ phase: 'ready', progress: 100, busy: false });
    await controller.start();
    expect(bridge.calls).toEqual(['check_for_update', 'listen:update-download-progress', 'download_update', 'install_update']);
  });

  it('turns a busy-workflow rejection into workflow-busy and installs from there', async () => {
    let busy = true;
    const bridge = fakeBridge({
      check_for_update: () => ({ version: '141.0.0' }),
      download_update: () => {
        if (busy) throw 'WORKFLOW_UPDATE_BUSY: a video runs';
        return null;
      },
      install_update: () => {
        throw 'installer failed';
      },
    });
    const controller = new UpdateController(bridge.invoke, bridge.listen);
    await controller.check();
    await controller.start();
    expect(controller.current.phase).toBe('workflow-busy');
    busy = false;
    await controller.start();
    expect(bridge.calls.at(-1)).toBe('install_update');
    expect(controller.current.phase).toBe('error');
  });

  it('resets to idle when the channel changes and reports load failures', async () => {
    const bridge = fakeBridge({
      get_update_channel: () => {
        throw 'cannot read update-channel.json';
      },
      set_update_channel: (args) => ({ channel: args?.channel, active_channel: 'stable', can_switch: true }),
      check_for_update: () => null,
    });
    const controller = new UpdateController(bridge.invoke, bridge.listen);
    await controller.loadChannel();
    expect(controller.current.channelError).toBe(true);
    await controller.check();
    expect(controller.current.phase).toBe('none');
    await controller.chooseChannel('beta');
    expect(controller.current).toMatchObject({ phase: 'idle', update: null, channelError: false, channel: { channel: 'beta' } });
    await controller.check();
    expect(bridge.calls.filter((c) => c === 'check_for_update')).toHaveLength(1);
  });

  it.each([
    ['an offered release', false, 'available', 'Download update'],
    ['a failed download', true, 'error', 'Retry update'],
  ] as const)('a later check that fails leaves %s as it was', async (_name, downloadFails, phase, label) => {
    let offline = false;
    const bridge = fakeBridge({
      check_for_update: () => {
        if (offline) throw 'network unreachable';
        return { version: '141.0.0' };
      },
      download_update: () => {
        throw 'signature did not verify';
      },
    });
    const controller = new UpdateController(bridge.invoke, bridge.listen);
    await controller.check();
    if (downloadFails) await controller.start();
    const failure = controller.current.failure;
    offline = true;
    await controller.check();
    expect(controller.current).toMatchObject({ phase, busy: false, update: { version: '141.0.0' }, failure });
    expect(buttonLabel(controller.current).label).toBe(label);
  });

  // Each step that can fail is named, in both languages; the desktop's reason follows in English
  // only (scrubbed of addresses and credentials), and the status it named in both.
  const REASON = 'Download request failed for https://deploy:s3cret@updates.example/k.tar.gz with status: 404';
  it.each([
    ['download', 'en-US', ['The update could not be downloaded.', 'Download request failed for [redacted URL] with status: 404', 'HTTP 404']],
    ['download', 'zh-CN', ['更新未能下载。', 'HTTP 404']],
    ['verify', 'en-US', ['The update could not be verified.', 'Download request failed for [redacted URL] with status: 404', 'HTTP 404']],
    ['verify', 'zh-CN', ['更新未能通过校验。', 'HTTP 404']],
    ['install', 'en-US', ['The update could not be installed.', 'Download request failed for [redacted URL] with status: 404', 'HTTP 404']],
    ['install', 'zh-CN', ['更新未能安装。', 'HTTP 404']],
  ] as const)('a failed %s step in %s', async (step, locale, lines) => {
    const bridge = fakeBridge({
      check_for_update: () => ({ version: '141.0.0' }),
      download_update: () => {
        if (step === 'download') throw REASON;
        bridge.emit({ downloaded: 100, total: 100, stage: 'verifying' });
        if (step === 'verify') throw REASON;
        return null;
      },
      install_update: () => {
        throw REASON;
      },
    });
    const controller = new UpdateController(bridge.invoke, bridge.listen);
    await controller.check();
    await controller.start();
    if (step === 'install') await controller.start();
    const t = Object.assign((text: string) => translate(locale as Locale, text), { locale });
    const shown = updateFailureText(controller.current, t) ?? '';
    expect(shown.split('\n')).toEqual(lines);
    expect(shown).not.toMatch(/s3cret|updates\.example/);
  });
  it.each([
    ['a signature that fails when installing', 'signature verification failed', 'The update could not be verified.'],
    ['a missing signing key', 'Update signing key is not configured.', 'The update could not be verified.'],
    ['an installer that fails', 'Update installation failed: exit status 1', 'The update could not be installed.'],
  ])('%s is named by its step', async (_name, reason, sentence) => {
    const bridge = fakeBridge({
      check_for_update: () => ({ version: '141.0.0' }),
      download_update: () => null,
      install_update: () => {
        throw reason;
      },
    });
    const controller = new UpdateController(bridge.invoke, bridge.listen);
    await controller.check();
    await controller.start();
    await controller.start();
    const t = Object.assign((text: string) => text, { locale: 'en-US' });
    expect(updateFailureText(controller.current, t)?.split('\n')[0]).toBe(sentence);
  });
});
