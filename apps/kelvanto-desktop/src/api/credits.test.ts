import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  ALLOWANCE_REQUEST_FAILED, CREDITS_LOAD_FAILED, PRICE_CHECK_FAILED, approveCreditQuote, checkCreditPrices, getCompanyCredits, getCreditQuote,
  requestCreditAllowance, setTaskCreditBudget,
} from './credits';
import { ProductRequestError } from './errors';

function answer(status: number, body: unknown) {
  return vi.fn(async (_url: string, _init?: RequestInit) => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status }));
}

const sent = (fetch: ReturnType<typeof answer>) => {
  const [url, init] = fetch.mock.calls[0]!;
  return { url: new URL(url).pathname, method: init?.method, body: init?.body ? JSON.parse(String(init.body)) : undefined };
};

afterEach(() => vi.unstubAllGlobals());

describe('company credits', () => {
  it.each<[string, number, unknown, { state: string; expiresAt: number; maximum: string } | null | string]>([
    ['a quote', 200, { state: 'pending', expires_at: 1_700_000_000, maximum: '120' }, { state: 'pending', expiresAt: 1_700_000_000, maximum: '120' }],
    ['no such quote', 404, { error: 'not found' }, null],
    ['a numeric maximum', 200, { state: 'pending', expires_at: 1, maximum: 120 }, CREDITS_LOAD_FAILED],
    ['a text expiry', 200, { state: 'pending', expires_at: '1', maximum: '1' }, CREDITS_LOAD_FAILED],
    ['no state', 200, { expires_at: 1, maximum: '1' }, CREDITS_LOAD_FAILED],
    ['not an object', 200, '[]', CREDITS_LOAD_FAILED],
    ['a server failure', 500, { error: 'boom' }, CREDITS_LOAD_FAILED],
  ])('quote: %s', async (_name, status, body, want) => {
    vi.stubGlobal('fetch', answer(status, body));
    const call = getCreditQuote('q/1');
    if (typeof want === 'string') await expect(call).rejects.toThrow(want);
    else expect(await call).toEqual(want);
  });

  it.each<[string, unknown, boolean]>([
    ['balances with task usage', { enabled: true, prices: {}, task_usage: [{ task_id: 't1', used: 3 }] }, true],
    ['no task usage', { enabled: false }, true],
    ['a usage row without its task', { enabled: true, task_usage: [{ used: 3 }] }, false],
    ['usage that is not a list', { enabled: true, task_usage: {} }, false],
  ])('account credits: %s', async (_name, body, valid) => {
    vi.stubGlobal('fetch', answer(200, body));
    if (valid) expect((await getCompanyCredits()).enabled).toBe((body as { enabled: boolean }).enabled);
    else await expect(getCompanyCredits()).rejects.toThrow(CREDITS_LOAD_FAILED);
  });

  it.each<[string, () => Promise<unknown>, string, unknown]>([
    ['approve with a scope', () => approveCreditQuote('q1', { enabled: true, scope: 'task' }), '/v1/account/credits/quotes/q1/approve', { enabled: true, compact: true, scope: 'task' }],
    ['approve without a scope', () => approveCreditQuote('q1', { enabled: false }), '/v1/account/credits/quotes/q1/approve', { enabled: false, compact: true }],
    ['a task budget', () => setTaskCreditBudget('t 1', 50), '/v1/account/credits/tasks/t%201/budget', { amount: 50 }],
    ['an allowance request', () => requestCreditAllowance({ requestId: 'r1', amount: 200, reason: 'launch' }), '/v1/account/credits/requests', { request_id: 'r1', amount: 200, reason: 'launch' }],
    ['a price check', () => checkCreditPrices({ model: 'm', seconds: 5 }), '/v1/account/credits/prices/check', { model: 'm', seconds: 5 }],
  ])('sends %s', async (_name, call, path, body) => {
    const fetch = answer(200, { ok: true });
    vi.stubGlobal('fetch', fetch);
    await call();
    expect(sent(fetch)).toEqual({ url: path, method: 'POST', body });
  });

  it('refuses a negative budget without asking the service', async () => {
    const fetch = answer(200, {});
    vi.stubGlobal('fetch', fetch);
    await expect(setTaskCreditBudget('t1', -1)).rejects.toThrow(RangeError);
    expect(fetch).not.toHaveBeenCalled();
  });

  it('reports a failed allowance request with its own sentence and the service status', async () => {
    vi.stubGlobal('fetch', answer(409, { error: 'already pending', code: 'REQUEST_PENDING' }));
    const error = await requestCreditAllowance({ requestId: 'r1', amount: 10, reason: '' }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ProductRequestError);
    expect(error).toMatchObject({ message: ALLOWANCE_REQUEST_FAILED, status: 409, code: 'REQUEST_PENDING' });
  });

  it.each<[string, () => Promise<Response>, string]>([
    ['a lost connection', () => Promise.reject(new TypeError('Failed to fetch')), 'drama_network'],
    ['a time-out', () => Promise.reject(Object.assign(new Error('slow'), { name: 'TimeoutError' })), 'drama_timeout'],
    ['an answer that is not JSON', async () => new Response('<html>', { status: 200 }), 'drama_response_invalid'],
  ])('a price check that fails in transport: %s', async (_name, reply, code) => {
    vi.stubGlobal('fetch', vi.fn(reply));
    await expect(checkCreditPrices({})).rejects.toMatchObject({ status: 0, message: PRICE_CHECK_FAILED, code });
  });
});
