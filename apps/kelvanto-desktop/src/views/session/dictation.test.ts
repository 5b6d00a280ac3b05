// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { DICTATION_UNAVAILABLE, MICROPHONE_FAILED, appendDictated, dictationError, formatElapsed, pushLevel, readStatus, readyForDictation, startDictation, stopDictation } from './dictation';

const READY = { recording: false, supported: true, model_verified: true, test_passed: true };

function bridge(answers: Record<string, () => Promise<unknown>>) {
  window.__KELVANTO_BRIDGE__ = { invoke: (name: string) => (answers[name] ?? (() => Promise.resolve(null)))() } as never;
}

afterEach(() => {
  delete window.__KELVANTO_BRIDGE__;
});

describe('dictation', () => {
  it.each([
    [READY, true],
    [{ ...READY, test_passed: false }, false],
    [{ ...READY, model_verified: 'yes' }, false],
    [null, false],
    ['ready', false],
  ])('status %j is ready: %s', (answer, ready) => expect(readyForDictation(readStatus(answer))).toBe(ready));

  it.each([
    [new Error('Microphone is busy.'), 'Microphone is busy.'],
    [{ message: 'No input device.' }, 'No input device.'],
    ['a bare string', DICTATION_UNAVAILABLE],
    [new Error(''), DICTATION_UNAVAILABLE],
    [null, DICTATION_UNAVAILABLE],
  ])('a failure %j reads %s', (reason, text) => expect(dictationError(reason)).toBe(text));

  it.each([
    ['', ' hello ', 'hello'],
    ['Draft', 'more words', 'Draft more words'],
    ['Draft ', 'more', 'Draft more'],
    ['Draft', '  ', 'Draft'],
  ])('"%s" + "%s" is "%s"', (draft, spoken, out) => expect(appendDictated(draft, spoken)).toBe(out));

  it('start fails when the microphone did not start, and stop answers the text', async () => {
    bridge({ start_dictation: async () => ({ ...READY, recording: false }) });
    await expect(startDictation()).rejects.toThrow(MICROPHONE_FAILED);
    bridge({ start_dictation: async () => ({ ...READY, recording: true }), stop_dictation: async () => 'spoken text' });
    await expect(startDictation()).resolves.toMatchObject({ recording: true });
    await expect(stopDictation()).resolves.toBe('spoken text');
    bridge({ stop_dictation: () => Promise.reject('device lost') });
    await expect(stopDictation()).rejects.toThrow(DICTATION_UNAVAILABLE);
  });
});

describe('the dictation meter', () => {
  it('keeps the last 14 levels, held within 0 to 1, and drops what is not a level', () => {
    let levels: number[] = [];
    for (let i = 0; i < 20; i += 1) levels = pushLevel(levels, i / 10);
    expect(levels).toHaveLength(14);
    expect(levels[0]).toBe(0.6);
    expect(levels.at(-1)).toBe(1);
    expect(pushLevel([0.2], null)).toEqual([0.2]);
    expect(pushLevel([0.2], Number.NaN)).toEqual([0.2]);
    expect(pushLevel([], -3)).toEqual([0]);
  });

  it.each([
    [0, '0:00'],
    [7_900, '0:07'],
    [65_000, '1:05'],
    [720_000, '12:00'],
    [-5, '0:00'],
  ])('%i ms reads %s', (ms, text) => expect(formatElapsed(ms)).toBe(text));
});
