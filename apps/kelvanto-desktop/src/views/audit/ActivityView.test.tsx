// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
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

  // A failed call's reason and a result's preview are the tool's own words: what they carry of
  // tokens, passwords and addresses is masked as in every other view, in either language.
  it.each([
    ['en-US', 'Slack said invalid_auth for xoxb-5512340987-4409817263-Qm7Zr2Lx9Wp4Vt8Nk3Bd6Hs', 'webhook https://hooks.chat.example/T1/B2/Lq8Zw4Rv6Xk2 answered 403'],
    ['zh-CN', '发送失败：令牌为 Tk7Lq2Zx9Wm4，请检查', '数据库密码：Pw5Zq8Lm2Xv 已过期'],
  ])('masks the secrets of a failed call\'s reason and of a result (%s)', async (locale, reason, preview) => {
    fakeService({
      'GET /v1/audit': {
        events: [
          { id: 'e1', tool: 'slack_post', connector: 'slack', stage: 'result', status: 'error', timestamp: '2026-12-13T09:41:07Z', reason, args: { channel: '#desk', token: 'Jd8Wq3Lz6Xp1' } },
          { id: 'e2', tool: 'db_query', connector: 'db', stage: 'result', status: 'ok', timestamp: '2026-12-13T09:42:07Z', result_preview: preview, resource: 'postgres://ops:Rv4Nq9Lm2@db.internal/news' },
        ],
      },
    });
    renderView(<ActivityView route={{ view: 'audit' }} />, undefined, locale as 'en-US' | 'zh-CN');
    await screen.findByText(/slack_post/);
    const shown = document.body.textContent ?? '';
    for (const secret of ['Qm7Zr2Lx9Wp4Vt8Nk3Bd6Hs', 'Lq8Zw4Rv6Xk2', 'hooks.chat.example', 'Tk7Lq2Zx9Wm4', 'Pw5Zq8Lm2Xv', 'Jd8Wq3Lz6Xp1', 'Rv4Nq9Lm2']) {
      expect(shown).not.toContain(secret);
    }
    // what is not secret still reads
    const rows = [...document.querySelectorAll('.audit-event')];
    expect(rows[0]!.querySelector('.vrow-sub')!.textContent).toMatch(locale === 'en-US' ? /^Slack said invalid_auth for \[redacted\]$/ : /^发送失败：\[redacted\]，请检查$/);
    expect(rows[1]!.querySelector('.vrow-sub')!.textContent).toContain('[redacted');
    expect(rows[1]!.textContent).toContain('db.internal/news');
  });

  it('names the stages of a tool\'s use in Chinese', async () => {
    const event = (id: string, stage: string) => ({ id, tool: 'slack_post', connector: 'slack', stage, status: 'ok', timestamp: '2026-12-12T18:00:00Z' });
    fakeService({ 'GET /v1/audit': { events: [event('e1', 'call'), event('e2', 'approval'), event('e3', 'result')] } });
    renderView(<ActivityView route={{ view: 'audit' }} />, undefined, 'zh-CN');
    await screen.findByText('结果');
    expect([...document.querySelectorAll('.audit-head .label.addable')].map((l) => l.textContent)).toEqual(['调用', '审批', '结果']);
  });

  it.each([
    ['without its list', { ok: true }],
    ['with a list that is not one', { events: 'none' }],
  ])('an answer %s is a record that could not be read, never "No audit events yet."', async (_name, body) => {
    fakeService({ 'GET /v1/audit': body });
    renderView(<ActivityView route={{ view: 'audit' }} />);
    expect((await screen.findByRole('alert')).textContent).toMatch(/^Could not load the activity record\./);
    expect(screen.queryByText('No audit events yet.')).toBeNull();
  });

  it('while a new filter is being read, the events of the last one are not shown as its result', async () => {
    let answer: (body: unknown) => void = () => undefined;
    const calls = fakeService({
      'GET /v1/audit': (call: { path: string }) => (call.path.includes('connector=')
        ? new Promise((resolve) => { answer = resolve; })
        : { events: [{ id: 'ev-1', tool: 'slack_post', connector: 'slack', timestamp: '2026-12-13T09:41:07Z' }] }),
    });
    renderView(<ActivityView route={{ view: 'audit' }} />);
    expect(await screen.findByText('slack_post')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Connector'), { target: { value: ' gmail ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Filter' }));
    expect(calls.at(-1)!.path).toBe('/v1/audit?limit=150&connector=gmail');
    expect(await screen.findByText('Loading…')).toBeTruthy();
    expect(screen.queryByText('slack_post')).toBeNull();
    await act(async () => answer({ events: [{ id: 'ev-2', tool: 'gmail_send', connector: 'gmail', timestamp: '2026-12-13T09:41:07Z' }] }));
    expect(await screen.findByText('gmail_send')).toBeTruthy();
    expect(screen.queryByText('Loading…')).toBeNull();
  });
});
