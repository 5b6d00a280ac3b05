// @vitest-environment jsdom
import { serviceTextOf } from '../../ui/ServiceText';
import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeService, renderView } from '../viewTestKit';
import type { Prompt } from './conversationState';
import { forgetComposers } from './drafts';
import { InboxApproval, PromptCard } from './Prompts';

const request: Prompt = { id: 'p1', itemId: 'item-1', resolved: null, stale: false, kind: 'directory', reason: serviceTextOf('Needs the reports'), path: '/home/u', writable: false };

// The agent's folder-access request offers the folder chooser beside the typed path.
describe('a folder-access request', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    delete window.__KELVANTO_BRIDGE__;
    // An answer left unsent is kept for the page's lifetime: each case starts as a fresh page.
    forgetComposers();
  });

  it.each([
    ['the desktop chooser', '/home/u/Reports', '/home/u/Reports'],
    ['a cancelled chooser keeps the typed path', null, '/home/u'],
  ])('%s', async (_name, chosen, granted) => {
    fakeService({});
    const invoke = vi.fn(async () => chosen);
    window.__KELVANTO_BRIDGE__ = { invoke } as unknown as NonNullable<Window['__KELVANTO_BRIDGE__']>;
    const onAnswer = vi.fn();
    renderView(<PromptCard sessionId="s1" prompt={request} onAnswer={onAnswer} onStop={vi.fn()} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Choose folder…' }));
    await vi.waitFor(() => expect(invoke.mock.calls.map((c) => (c as unknown[])[0])).toContain('pick_folder'));
    await vi.waitFor(() => expect((screen.getByLabelText('Folder') as HTMLInputElement).value).toBe(granted));
    fireEvent.click(screen.getByRole('button', { name: 'Grant access' }));
    expect(onAnswer).toHaveBeenCalledWith(request, { kind: 'directory', granted: true, path: granted, writable: false });
  });

  it('outside the desktop asks the service for the folder', async () => {
    const calls = fakeService({ 'POST /v1/workspaces/pick': { ok: true, path: '/srv/data' } });
    renderView(<PromptCard sessionId="s1" prompt={request} onAnswer={vi.fn()} onStop={vi.fn()} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Choose folder…' }));
    await vi.waitFor(() => expect((screen.getByLabelText('Folder') as HTMLInputElement).value).toBe('/srv/data'));
    expect(calls.some((c) => c.path === '/v1/workspaces/pick')).toBe(true);
  });
});

// An approval names the tool as the rest of the page does, in the page's language; a tool the
// page has no name for keeps its own.
describe('an approval', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    forgetComposers();
  });

  const approval = (name: string): Extract<Prompt, { kind: 'approval' }> => ({
    id: 'p2', itemId: 'item-2', resolved: null, stale: false, kind: 'approval', name, target: 'notes/summary.md', reason: '', category: 'write',
    sessionScope: false, standingTarget: '', grants: [],
  });

  it.each([
    ['write_file', 'zh-CN', 'Kelvanto 需要使用 写入文件'],
    ['write_file', 'en-US', 'Kelvanto wants to use Write files'],
    ['custom_tool', 'zh-CN', 'Kelvanto 需要使用 custom_tool'],
  ] as const)('%s in %s, here and when it waits in the Inbox', (name, locale, title) => {
    fakeService({});
    renderView(<PromptCard sessionId="s1" prompt={approval(name)} onAnswer={vi.fn()} onStop={vi.fn()} />, undefined, locale);
    expect(screen.getByTestId('approval-card').textContent).toContain(title);
    cleanup();
    renderView(<InboxApproval prompt={approval(name)} onOpen={vi.fn()} />, undefined, locale);
    expect(screen.getByTestId('inbox-approval').textContent).toContain(title);
  });
});
