// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setIdentity } from '../../api/client';
import { keptId, LISTED_WITHIN_MS, sendKept, type KeptScope } from '../../api/keptRequest';
import { LocaleProvider } from '../../i18n/LocaleContext';
import { LateOrder } from './shared';

const scope: KeptScope = { store: 'kelvanto:late-order-test:v1', kind: 'clip', key: 'segment-1', account: 'alice' };

// An order answered as `op-1` and still not listed a minute later.
async function lateOrder() {
  setIdentity('alice');
  await sendKept(scope, async () => ({ id: 'op-1' }), { listedAs: (made) => made.id });
  const answeredAt = Date.now();
  vi.spyOn(Date, 'now').mockImplementation(() => answeredAt + LISTED_WITHIN_MS);
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  localStorage.clear();
  setIdentity('');
});

describe('an order not listed a minute later', () => {
  it.each([
    ['en-US', 'This order was answered but is still not listed a minute later, so its outcome is unknown.', 'Verify outcome', 'Order again', 'The list still does not show it, so its outcome remains unknown.'],
    ['zh-CN', '此次下单已有答复，但一分钟后仍未列出，因此结果未知。', '核实结果', '再次下单', '列表中仍未显示它，因此结果仍然未知。'],
  ])('says so in %s, and a list without it settles nothing', async (locale, said, verify, again, still) => {
    localStorage.setItem('kelvanto:locale:v1', locale);
    await lateOrder();
    const orderAgain = vi.fn();
    render(<LocaleProvider><LateOrder scope={scope} read={async () => ['op-9']} onOrderAgain={orderAgain} /></LocaleProvider>);
    const notice = screen.getByRole('status');
    expect(notice.textContent).toContain(said);
    fireEvent.click(within(notice).getByRole('button', { name: verify }));
    await waitFor(() => expect(notice.textContent).toContain(still));
    expect(keptId(scope)).not.toBeNull();
    // Order again asks first; cancelled, the kept id stays and nothing is ordered.
    fireEvent.click(within(notice).getByRole('button', { name: again }));
    expect(screen.getByRole('dialog', { name: again })).toBeTruthy();
    expect(orderAgain).not.toHaveBeenCalled();
  });
});
