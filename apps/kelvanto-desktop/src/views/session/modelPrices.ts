// Price multipliers of the company-approved models, shown in the model picker while company
// credits are enabled. Asked fresh each time (no cache) with a 10 s limit.
import { useEffect, useState } from 'react';
import { request, readJson } from '../../api/client';
import { unlessRefused } from '../../api/errors';

export const PRICES_FAILED = 'Could not load model display prices.';

function isRecord(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

// {prices: [{model, multiplier}]}: entries without a model or a positive multiplier are skipped.
export function readPrices(body: unknown): Map<string, number> {
  const out = new Map<string, number>();
  const list = isRecord(body) && Array.isArray(body.prices) ? body.prices.filter(isRecord) : [];
  for (const p of list) {
    if (typeof p.model === 'string' && p.model !== '' && typeof p.multiplier === 'number' && Number.isFinite(p.multiplier) && p.multiplier > 0) {
      out.set(p.model, p.multiplier);
    }
  }
  return out;
}

export async function getModelPrices(signal?: AbortSignal): Promise<Map<string, number>> {
  let response: Response;
  try {
    response = await request('/v1/account/credits/model-display-prices', { signal, timeoutMs: 10_000, cache: 'no-store' });
  } catch (error) {
    if (signal?.aborted) throw error;
    throw new Error(PRICES_FAILED);
  }
  if (!response.ok) throw new Error(PRICES_FAILED);
  return readPrices(unlessRefused(await readJson(response).catch(() => null)));
}

// "Kelvanto Fast · 0.5×"; a model without a known multiplier keeps its plain label.
export function pricedLabel(label: string, multiplier: number | undefined): string {
  if (multiplier === undefined) return label;
  return `${label} · ${Number(multiplier.toFixed(2))}×`;
}

export function useModelPrices(enabled: boolean): { prices: Map<string, number>; error: string } {
  const [prices, setPrices] = useState<Map<string, number>>(new Map());
  const [error, setError] = useState('');
  useEffect(() => {
    setPrices(new Map());
    setError('');
    if (!enabled) return;
    const controller = new AbortController();
    getModelPrices(controller.signal)
      .then(setPrices)
      .catch(() => !controller.signal.aborted && setError(PRICES_FAILED));
    return () => controller.abort();
  }, [enabled]);
  return { prices, error };
}
