import { describe, expect, it } from 'vitest';
import { validUntil } from './account';
import {
  PLUGIN_RELOAD_GAP_MS, PLUGIN_RELOAD_TRIES, parsePackageSpec, parsePersonaBundle, reloadUntil, reminderRequest, skillEditRequest,
  videoModelAcknowledged,
} from './manageApi';

describe('default video model acknowledgement', () => {
  it.each([
    ['repeats the model', { ok: true, default_video_model: 'kelvanto-video-pro' }, true],
    ['names another model', { ok: true, default_video_model: 'kelvanto-video-std' }, false],
    ['leaves it out', { ok: true }, false],
    ['is not an object', 'kelvanto-video-pro', false],
  ])('an answer that %s', (_name, answer, acknowledged) => {
    expect(videoModelAcknowledged('kelvanto-video-pro', answer)).toBe(acknowledged);
  });
});

describe('credit reminder', () => {
  it.each([
    ['never', '', { mode: 'never', threshold: 0 }],
    ['always', '12', { mode: 'always', threshold: 0 }],
    ['threshold', ' 250 ', { mode: 'threshold', threshold: 250 }],
    ['threshold', '0', { problem: 'Enter a whole number of credits, at least 1.' }],
    ['threshold', '2.5', { problem: 'Enter a whole number of credits, at least 1.' }],
    ['threshold', '', { problem: 'Enter a whole number of credits, at least 1.' }],
    ['threshold', '-3', { problem: 'Enter a whole number of credits, at least 1.' }],
  ] as const)('%s with %j', (mode, typed, expected) => {
    expect(reminderRequest(mode, typed)).toEqual(expected);
  });
});

describe('typed plugin package', () => {
  it.each([
    ['@kelvanto-community/rundown-timer@2.1.0', { scope: 'kelvanto-community', name: 'rundown-timer', version: '2.1.0' }],
    ['  @acme/tool@1.0.0-beta.2 ', { scope: 'acme', name: 'tool', version: '1.0.0-beta.2' }],
    ['rundown-timer@2.1.0', null],
    ['@acme/tool', null],
    ['@acme/tool@^1', null],
    ['@Acme/tool@1.0.0', null],
    ['@acme/../etc@1.0.0', null],
    ['@acme/-tool@1.0.0', null],
    ['@acme/tool@1.0.0 --registry x', null],
    ['file:/tmp/pkg.tgz', null],
  ])('%j', (typed, parts) => {
    const parsed = parsePackageSpec(typed);
    if (parts === null) expect(parsed).toHaveProperty('problem');
    else expect(parsed).toEqual({ ...parts, spec: typed.trim() });
  });
});

describe('plugin inventory after a change', () => {
  const noSleep = async () => undefined;

  it('reads until the inventory answers and shows the change', async () => {
    const answers: Array<string[] | Error> = [new Error('restarting'), new Error('restarting'), ['old'], ['old', 'new']];
    let calls = 0;
    const gaps: number[] = [];
    const result = await reloadUntil(
      async () => {
        const next = answers[calls++]!;
        if (next instanceof Error) throw next;
        return next;
      },
      (list) => list.includes('new'),
      async (ms) => void gaps.push(ms),
    );
    expect(result).toEqual(['old', 'new']);
    expect(calls).toBe(4);
    expect(gaps).toEqual([PLUGIN_RELOAD_GAP_MS, PLUGIN_RELOAD_GAP_MS, PLUGIN_RELOAD_GAP_MS]);
  });

  it('stops after 21 tries and keeps the last answer read', async () => {
    let calls = 0;
    const result = await reloadUntil(async () => [`round ${++calls}`], () => false, noSleep);
    expect(calls).toBe(PLUGIN_RELOAD_TRIES);
    expect(PLUGIN_RELOAD_TRIES).toBe(21);
    expect(result).toEqual(['round 21']);
  });

  it('gives nothing when the service never answers', async () => {
    expect(await reloadUntil(() => Promise.reject(new Error('down')), () => true, noSleep)).toBeNull();
  });
});

describe('skill edit', () => {
  const problem = { problem: 'Fill in the title, description and prompt (at most 500 characters each).' };
  it.each([
    [{ title: ' Rundown ', description: 'Checks it.', invocation_prompt: 'Check: ' }, { title: 'Rundown', description: 'Checks it.', invocation_prompt: 'Check:' }],
    [{ title: '  ', description: 'Checks it.', invocation_prompt: 'Check: ' }, problem],
    [{ title: 'Rundown', description: 'x'.repeat(501), invocation_prompt: 'Check: ' }, problem],
  ])('%j', (edit, expected) => {
    expect(skillEditRequest(edit)).toEqual(expected);
  });
});

describe('persona bundle', () => {
  it.each([
    ['{"id": "sports-desk", "name": "Sports desk"}', null],
    ['{"id": "sports-desk"}', 'The persona bundle needs an id and a name.'],
    ['["sports-desk"]', 'The persona bundle needs an id and a name.'],
    ['{id: sports}', 'The persona bundle is not valid JSON.'],
  ])('%s', (file, problem) => {
    if (problem === null) expect(parsePersonaBundle(file)).toEqual({ id: 'sports-desk', name: 'Sports desk' });
    else expect(() => parsePersonaBundle(file)).toThrow(problem);
  });
});

describe('subscription end on the account card', () => {
  it.each([
    ['2027-06-30T15:59:59Z', 'en-US', 'UTC', 'June 30, 2027'],
    ['2027-06-30T15:59:59Z', 'en-US', 'Asia/Shanghai', 'June 30, 2027'],
    ['2027-06-30T16:00:00Z', 'en-US', 'Asia/Shanghai', 'July 1, 2027'],
    ['2027-06-30', 'zh-CN', 'America/New_York', '2027年6月30日'],
    ['end of contract', 'en-US', 'UTC', 'end of contract'],
    ['', 'en-US', 'UTC', '—'],
  ])('%j in %s (%s)', (value, locale, zone, shown) => {
    expect(validUntil(value, locale, zone)).toBe(shown);
  });
});
