// @vitest-environment jsdom
import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeService, networkDown, renderView, reply } from '../viewTestKit';
import { ActivityView } from './ActivityView';

describe('ActivityView', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it.each([
    ['a lost connection', networkDown()],
    ['a refusal', reply(500, { error: 'audit store locked: token=abc123' })],
  ])('a record that could not be read (%s) says so with a retry, never "No audit events yet."', async (_name, failed) => {
    let fail = true;
    fakeService({ 'GET /v1/audit': () => (fail ? failed : { events: [] }) });
    renderView(<ActivityView route={{ view: 'audit' }} />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Could not load the activity record\./);
    expect(alert.textContent).not.toMatch(/abc123|Failed to fetch/);
    expect(screen.queryByText('No audit events yet.')).toBeNull();
    fail = false;
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('No audit events yet.')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
