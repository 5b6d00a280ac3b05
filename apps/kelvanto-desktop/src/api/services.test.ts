import { afterEach, describe, expect, it, vi } from 'vitest';
import { accountStatusPath, pickWorkspaceFromService } from './endpoints';
import { getLegalEntry, getRecentChannels, removeDingTalkAccount, resolveSuiteLink } from './services';

function answer(status: number, body: unknown) {
  return vi.fn(async (_url: string, _init?: RequestInit) => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status }));
}

afterEach(() => vi.unstubAllGlobals());

describe('the contract portal entry', () => {
  it.each<[string, number, unknown, unknown]>([
    ['configured', 200, { configured: true, entry: { url: 'https://c.example.test' } }, { configured: true, entry: { url: 'https://c.example.test' } }],
    ['not configured', 200, { configured: false }, { configured: false }],
    ['configured without an entry', 200, { configured: true, entry: null }, { configured: false }],
    ['a refusal with its reason', 403, { error: 'Module not licensed' }, 'Module not licensed'],
    ['a refusal without a reason', 502, '<html>', 'HTTP 502'],
    ['a blank reason', 500, { error: '  ' }, 'HTTP 500'],
  ])('%s', async (_name, status, body, want) => {
    vi.stubGlobal('fetch', answer(status, body));
    if (typeof want === 'string') await expect(getLegalEntry()).rejects.toMatchObject({ message: want, status });
    else expect(await getLegalEntry()).toEqual(want);
  });
});

// Some choosers show the refusal as it stands, so it leaves here already scrubbed.
describe("the service's folder chooser", () => {
  it.each<[string, number, unknown, string | null | { message: string; status: number }]>([
    ['a chosen folder', 200, { ok: true, path: '/srv/work' }, '/srv/work'],
    ['nothing chosen', 200, { ok: true, path: '' }, null],
    ['a cancelled choice', 200, { ok: false, cancelled: true, error: 'cancelled' }, null],
    ['a refusal without a reason', 200, { ok: false }, null],
    ['a refusal in the answer', 200, { ok: false, error: 'No display: token=abc123' }, { message: 'No display: [redacted]', status: 0 }],
    ['a failure status', 503, { detail: 'see https://picker.example.test/?key=abc123' }, { message: 'see [redacted URL]', status: 503 }],
  ])('%s', async (_name, status, body, want) => {
    vi.stubGlobal('fetch', answer(status, body));
    if (want !== null && typeof want === 'object') await expect(pickWorkspaceFromService()).rejects.toMatchObject(want);
    else expect(await pickWorkspaceFromService()).toBe(want);
  });
});

describe('company-suite links', () => {
  it.each<[string, unknown, unknown]>([
    ['an address with its origin', { url: 'https://suite.example.test/doc/1', directPostOrigin: 'https://suite.example.test' }, { url: 'https://suite.example.test/doc/1', directPostOrigin: 'https://suite.example.test' }],
    ['an address without an origin', { url: 'http://suite.example.test/a' }, { url: 'http://suite.example.test/a', directPostOrigin: '' }],
    ['an origin that is more than an origin', { url: 'https://s.example.test/', directPostOrigin: 'https://s.example.test/path' }, { url: 'https://s.example.test/', directPostOrigin: '' }],
    ['a script address', { url: 'javascript:alert(1)' }, 'Invalid suite link'],
    ['no address', {}, 'Invalid suite link'],
  ])('%s', async (_name, body, want) => {
    const fetch = answer(200, body);
    vi.stubGlobal('fetch', fetch);
    if (typeof want === 'string') await expect(resolveSuiteLink('https://x.test', true)).rejects.toThrow(want);
    else expect(await resolveSuiteLink('https://x.test', true)).toEqual(want);
    expect(JSON.parse(String(fetch.mock.calls[0]![1]!.body))).toEqual({ url: 'https://x.test', native: true });
  });
});

describe('recent channels and DingTalk', () => {
  it('lists the channels by name, dropping what names none', async () => {
    vi.stubGlobal('fetch', answer(200, { channels: ['slack:#ops', { channel: 'email', last_at: 't' }, { name: 'x' }, ''] }));
    expect(await getRecentChannels()).toEqual([{ channel: 'slack:#ops' }, { channel: 'email', last_at: 't' }]);
  });

  it('removes the account with a DELETE naming the session and the account', async () => {
    const fetch = answer(200, { ok: true });
    vi.stubGlobal('fetch', fetch);
    await removeDingTalkAccount('s1', 'acc-1');
    const [url, init] = fetch.mock.calls[0]!;
    expect(new URL(url).pathname).toBe('/v1/dingtalk/connection');
    expect(init?.method).toBe('DELETE');
    expect(JSON.parse(String(init?.body))).toEqual({ sessionId: 's1', id: 'acc-1' });
  });
});

describe('account status', () => {
  it.each([
    [false, '/v1/account/status?refresh=false'],
    [true, '/v1/account/status?refresh=true&refresh_brand=true'],
  ])('refresh %s asks %s', (refresh, path) => expect(accountStatusPath(refresh)).toBe(path));
});
