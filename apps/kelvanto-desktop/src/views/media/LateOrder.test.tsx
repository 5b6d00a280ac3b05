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
    // Order again reads the list first, then asks; cancelled, the kept id stays and nothing is ordered.
    fireEvent.click(within(notice).getByRole('button', { name: again }));
    expect(await screen.findByRole('dialog', { name: again })).toBeTruthy();
    expect(orderAgain).not.toHaveBeenCalled();
  });

  // "Order again" reads the list first: shown there now, the earlier order is settled, nothing is
  // asked or ordered, and the notice says so.
  it.each([
    ['en-US', 'Order again', 'The list now shows the earlier order, so it was made and nothing was ordered again.'],
    ['zh-CN', '再次下单', '列表现已显示之前的订单，说明它已生成，因此没有再次下单。'],
  ])('Order again finds the earlier order listed now in %s, settles it and orders nothing', async (locale, again, said) => {
    localStorage.setItem('kelvanto:locale:v1', locale);
    await lateOrder();
    const orderAgain = vi.fn();
    render(<LocaleProvider><LateOrder scope={scope} read={async () => ['op-9', 'op-1']} onOrderAgain={orderAgain} /></LocaleProvider>);
    fireEvent.click(within(screen.getByRole('status')).getByRole('button', { name: again }));
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe(said));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(orderAgain).not.toHaveBeenCalled();
    expect(keptId(scope)).toBeNull();
  });

  // The list unread: nothing is asked or ordered, and the earlier order stays kept.
  it('Order again with a list that cannot be read orders nothing and says so', async () => {
    await lateOrder();
    const orderAgain = vi.fn();
    render(<LocaleProvider><LateOrder scope={scope} read={async () => { throw new TypeError('Failed to fetch'); }} onOrderAgain={orderAgain} /></LocaleProvider>);
    fireEvent.click(within(screen.getByRole('status')).getByRole('button', { name: 'Order again' }));
    await screen.findByText(/Could not read the list to check the earlier order, so nothing was ordered again/);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(orderAgain).not.toHaveBeenCalled();
    expect(keptId(scope)).not.toBeNull();
  });
});
