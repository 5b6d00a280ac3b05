// Company credits: the account's balances and prices, pending quotes and their approval, a task's
// budget, requests to the administrator for more allowance, and the price check before a run.
import { productRequest, readJson, request } from './client';
import { ProductRequestError, unlessRefused } from './errors';

export const CREDITS_LOAD_FAILED = 'Could not load company credits.';
export const ALLOWANCE_REQUEST_FAILED = 'Could not update the allowance request status.';
export const PRICE_CHECK_FAILED = 'Company credit price check failed.';

type Rec = Record<string, unknown>;

function isRecord(value: unknown): value is Rec {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function invalid(): never {
  throw new ProductRequestError({ status: 0, message: CREDITS_LOAD_FAILED, code: 'credits_response_invalid' });
}

export interface CompanyCredits {
  enabled: boolean;
  prices: unknown;
  // Per task; each entry names its `task_id`.
  taskUsage: Rec[];
  // The answer as given, for the balances of the account.
  answer: Rec;
}

export async function getCompanyCredits(signal?: AbortSignal): Promise<CompanyCredits> {
  const body = await productRequest<unknown>('/v1/account/credits', { signal }).then(unlessRefused);
  if (!isRecord(body)) invalid();
  const usage = body.task_usage ?? [];
  if (!Array.isArray(usage) || !usage.every((u) => isRecord(u) && typeof u.task_id === 'string' && u.task_id !== '')) invalid();
  return { enabled: body.enabled === true, prices: body.prices ?? null, taskUsage: usage as Rec[], answer: body };
}

export async function getCreditQuotes(signal?: AbortSignal): Promise<Rec[]> {
  const body = await productRequest<unknown>('/v1/account/credits/quotes', { signal }).then(unlessRefused);
  if (!isRecord(body)) invalid();
  const quotes = body.quotes ?? [];
  if (!Array.isArray(quotes) || !quotes.every(isRecord)) invalid();
  return quotes as Rec[];
}

export interface CreditQuote {
  state: string;
  expiresAt: number;
  maximum: string;
}

// One quote; null when the service knows none by that id. Anything but the three fields in their
// forms is not shown as a quote.
export async function getCreditQuote(id: string, signal?: AbortSignal): Promise<CreditQuote | null> {
  const response = await request(`/v1/account/credits/quotes/${encodeURIComponent(id)}`, { signal });
  if (response.status === 404) return null;
  if (!response.ok) throw new ProductRequestError({ status: response.status, message: CREDITS_LOAD_FAILED });
  const body = unlessRefused(await readJson(response).catch(() => null));
  if (!isRecord(body)) invalid();
  const { state, expires_at: expiresAt, maximum } = body;
  if (typeof state !== 'string' || state === '' || typeof expiresAt !== 'number' || !Number.isFinite(expiresAt) || typeof maximum !== 'string') invalid();
  return { state, expiresAt, maximum };
}

export async function approveCreditQuote(id: string, approval: { enabled: boolean; scope?: string }): Promise<unknown> {
  const body: Rec = { enabled: approval.enabled, compact: true };
  if (approval.scope !== undefined) body.scope = approval.scope;
  return productRequest(`/v1/account/credits/quotes/${encodeURIComponent(id)}/approve`, { body }).then(unlessRefused);
}

export async function setTaskCreditBudget(task: string, amount: number): Promise<unknown> {
  if (!Number.isFinite(amount) || amount < 0) throw new RangeError('A credit budget is a number of credits, zero or more.');
  return productRequest(`/v1/account/credits/tasks/${encodeURIComponent(task)}/budget`, { body: { amount } }).then(unlessRefused);
}

// A request to the administrator for more allowance; its failure keeps the service's status and
// code but reads as the allowance sentence.
export async function requestCreditAllowance(request: { requestId: string; amount: number; reason: string }): Promise<unknown> {
  if (request.requestId === '' || !Number.isFinite(request.amount) || request.amount <= 0) {
    throw new ProductRequestError({ status: 0, message: ALLOWANCE_REQUEST_FAILED, code: 'allowance_request_invalid' });
  }
  try {
    return await productRequest('/v1/account/credits/requests', {
      body: { request_id: request.requestId, amount: request.amount, reason: request.reason },
    }).then(unlessRefused);
  } catch (error) {
    if (error instanceof Error && error.name === 'AbortError') throw error;
    const known = error instanceof ProductRequestError ? error : null;
    throw new ProductRequestError({ status: known?.status ?? 0, message: ALLOWANCE_REQUEST_FAILED, code: known?.code, cause: error, refused: known?.refused });
  }
}

export async function checkCreditPrices(priceRequest: Rec, signal?: AbortSignal): Promise<unknown> {
  return productRequest('/v1/account/credits/prices/check', { body: priceRequest, signal, transportFailure: PRICE_CHECK_FAILED }).then(unlessRefused);
}
