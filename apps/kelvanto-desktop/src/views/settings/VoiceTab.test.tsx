// @vitest-environment jsdom
// Settings → Voice input against the desktop's dictation commands, answered from a table.
import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { answerDialog, fakeService, renderView } from '../viewTestKit';
import { VoiceTab } from './VoiceTab';

const status = (over: Record<string, unknown>) => ({
  recording: false, model_installed: false, model_verified: false, test_passed: false, download_in_progress: false,
  model_name: 'base', model_bytes: 1024, supported: true, device_summary: 'Microphone ready', compatibility_reason: '', ...over,
});

describe('Settings → Voice input, a download that runs on while the tab was away', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    delete window.__KELVANTO_BRIDGE__;
  });

  it.each<[string, string, Record<string, unknown>, string]>([
    ['opened while it runs', 'get_dictation_status', {}, 'Test microphone'],
    ['refused as already running', 'download_dictation_model', { model_installed: false }, 'Download model'],
  ])('%s: shows its progress and Cancel, offers no second download, and follows it to its end', async (_name, via, end, after) => {
    fakeService({});
    let running = via === 'get_dictation_status';
    let finished = false;
    const invoke = vi.fn(async (name: string) => {
      if (name === 'get_dictation_status') {
        if (running) return status({ download_in_progress: true });
        return finished ? status({ model_installed: true, model_verified: true, ...end }) : status({});
      }
      if (name === 'download_dictation_model') {
        running = true;
        throw 'The local voice model is already downloading.';
      }
      if (name === 'cancel_dictation_model_download') {
        running = false;
        finished = true;
      }
      return null;
    });
    window.__KELVANTO_BRIDGE__ = { invoke };
    renderView(<VoiceTab />);
    if (!running) {
      fireEvent.click(await screen.findByRole('button', { name: 'Download model' }));
      // Cancelled once the tab knows the refused download is the running one.
      await vi.waitFor(() => expect(invoke.mock.calls.filter((c) => c[0] === 'get_dictation_status')).toHaveLength(2));
    }
    const cancel = await screen.findByRole('button', { name: 'Cancel' });
    expect(screen.getByRole('progressbar')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Download model' })).toBeNull();
    fireEvent.click(cancel);
    expect(await screen.findByRole('button', { name: after })).toBeTruthy();
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(invoke.mock.calls.filter((c) => c[0] === 'download_dictation_model').length).toBeLessThanOrEqual(1);
  });

  it('a download the user cancels ends without a failure shown, ready to download again', async () => {
    fakeService({});
    let refuse: (reason: string) => void = () => undefined;
    window.__KELVANTO_BRIDGE__ = {
      invoke: vi.fn(async (name: string) => {
        if (name === 'get_dictation_status') return status({});
        if (name === 'download_dictation_model') return new Promise((_resolve, reject) => { refuse = reject; });
        if (name === 'cancel_dictation_model_download') refuse('Voice model download canceled.');
        return null;
      }),
    };
    renderView(<VoiceTab />);
    fireEvent.click(await screen.findByRole('button', { name: 'Download model' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }));
    expect(await screen.findByRole('button', { name: 'Download model' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a download followed while one status read fails is still followed, and ends with the model ready', async () => {
    fakeService({});
    const reads = [status({ download_in_progress: true }), null, status({ download_in_progress: true }), status({ model_installed: true, model_verified: true })];
    window.__KELVANTO_BRIDGE__ = {
      invoke: vi.fn(async (name: string) => {
        if (name !== 'get_dictation_status') return null;
        const next = reads.length > 1 ? reads.shift() : reads[0];
        if (next === null) throw new Error('the desktop did not answer');
        return next;
      }),
    };
    renderView(<VoiceTab />);
    expect(await screen.findByRole('button', { name: 'Cancel' })).toBeTruthy();
    expect(await screen.findByRole('button', { name: 'Test microphone' })).toBeTruthy();
    expect(screen.queryByText('Voice Input is unavailable.')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a download followed from an earlier visit that ends without a model says it did not complete', async () => {
    fakeService({});
    let polls = 0;
    window.__KELVANTO_BRIDGE__ = {
      invoke: vi.fn(async (name: string) => {
        // Running when the tab opens, then ended by the desktop without a model.
        if (name === 'get_dictation_status') return status({ download_in_progress: polls++ === 0 });
        return null;
      }),
    };
    renderView(<VoiceTab />);
    expect(await screen.findByRole('button', { name: 'Cancel' })).toBeTruthy();
    expect(await screen.findByText(/Voice model download did not complete/, undefined)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Download model' })).toBeTruthy();
  });
});

describe('Settings → Voice input when the desktop fails it', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    delete window.__KELVANTO_BRIDGE__;
  });

  it.each<[string, string, string[], string]>([
    ['a deletion', 'delete_dictation_model', ['Delete model'], 'Delete model'],
    ['a microphone check', 'stop_dictation', ['Test microphone', 'Stop and check'], 'Test microphone'],
  ])('%s the desktop refused, then a status it could not read, keeps the model and its actions on screen', async (_name, command, clicks, button) => {
    fakeService({});
    let reads = 0;
    window.__KELVANTO_BRIDGE__ = {
      invoke: vi.fn(async (name: string) => {
        if (name === 'get_dictation_status') {
          reads += 1;
          if (reads > 1) throw 'The desktop is busy.';
          return status({ model_installed: true, model_verified: true });
        }
        if (name === command) throw 'The model file is in use.';
        if (name === 'start_dictation') return status({ model_installed: true, model_verified: true, recording: true });
        return null;
      }),
    };
    renderView(<VoiceTab />);
    for (const click of clicks) fireEvent.click(await screen.findByRole('button', { name: click }));
    if (command === 'delete_dictation_model') await answerDialog();
    expect((await screen.findByRole('alert')).textContent).toBe('The model file is in use.');
    await vi.waitFor(() => expect(reads).toBe(2));
    expect(screen.queryByText('Voice Input is unavailable.')).toBeNull();
    expect(screen.getByText('Installed and verified · 1 KB')).toBeTruthy();
    expect(screen.getByRole('button', { name: button })).toBeTruthy();
  });

  // The retry reads the status as opening the tab does: a download running meanwhile is followed,
  // an installed model not yet checked is verified.
  it.each<[string, Record<string, unknown>, string, string | null]>([
    ['the model ready', { model_installed: true, model_verified: true }, 'Test microphone', null],
    ['a download running meanwhile', { download_in_progress: true }, 'Cancel', null],
    ['a model not checked yet', { model_installed: true }, 'Test microphone', 'verify_dictation_model'],
  ])('whose status could not be read says Voice Input is unavailable, with a retry (pressed twice) that finds %s', async (_name, found, button, command) => {
    fakeService({});
    let reads = 0;
    const invoke = vi.fn(async (name: string) => {
      if (name === 'verify_dictation_model') return status({ model_installed: true, model_verified: true });
      if (name !== 'get_dictation_status') return null;
      reads += 1;
      if (reads === 1) throw 'The desktop is busy.';
      return status(found);
    });
    window.__KELVANTO_BRIDGE__ = { invoke };
    renderView(<VoiceTab />);
    expect(await screen.findByText('Voice Input is unavailable.')).toBeTruthy();
    // Pressed twice while the read is on its way: one read, one download followed.
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByRole('button', { name: button })).toBeTruthy();
    expect(reads).toBe(2);
    expect(screen.queryByText('Voice Input is unavailable.')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Download model' })).toBeNull();
    if (command) await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith(command, {}));
  });
});

describe('Settings → Voice input, what the desktop says in its own words', () => {
  afterEach(() => {
    cleanup();
    delete window.__KELVANTO_BRIDGE__;
  });

  it.each<['en-US' | 'zh-CN', string]>([
    ['en-US', 'Voice input needs Windows 10 22H2 or later.'],
    ['zh-CN', '这台电脑不支持语音输入。'],
  ])('an unsupported computer\'s reason in %s reads %j', async (locale, shown) => {
    fakeService({});
    window.__KELVANTO_BRIDGE__ = {
      invoke: vi.fn(async (name: string) => (name === 'get_dictation_status' ? status({ supported: false, compatibility_reason: 'Voice input needs Windows 10 22H2 or later.' }) : null)),
    };
    renderView(<VoiceTab />, undefined, locale);
    expect(await screen.findByText(shown)).toBeTruthy();
  });

  it('a failed model download says so in its sentence, not with the download chain it came from', async () => {
    fakeService({});
    window.__KELVANTO_BRIDGE__ = {
      invoke: vi.fn(async (name: string) => {
        if (name === 'get_dictation_status') return status({});
        if (name === 'download_dictation_model') throw 'Could not download ggml-base.en.bin from any source. https://models.example.test/ggml-base.en.bin Could not resolve host: models.example.test';
        return null;
      }),
    };
    renderView(<VoiceTab />);
    fireEvent.click(await screen.findByRole('button', { name: 'Download model' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Voice model download did not complete. Check your network connection and available storage space, then try again.');
  });
});

