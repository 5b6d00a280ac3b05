// @vitest-environment jsdom
import { cleanup, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionSummary, type SessionSummary } from '../../api/endpoints';
import type { Conversation } from '../../frame/FrameContext';
import type { Locale } from '../../i18n/locale';
import { fakeService, renderView, testFrame } from '../viewTestKit';
import { SessionView } from './SessionView';

class QuietSocket {
  readyState = 0;
  onopen = null;
  onmessage = null;
  onclose = null;
  onerror = null;
  send() {}
  close() {}
}

const RUN = 'run-1';
const listed = (title: string): SessionSummary[] => [sessionSummary(RUN, { title })];
const opened = (title?: string, mode: 'task' | 'chat' = 'task'): Conversation => ({ id: RUN, isNew: false, mode, agent: 'cowork', workspace: '', title });

// The top bar names the conversation: an automation's run is opened before the service lists it,
// and must not read as a new task meanwhile.
describe('the conversation top bar title', () => {
  beforeEach(() => {
    vi.stubGlobal('WebSocket', QuietSocket);
    fakeService({ 'GET /v1/sessions/run-1/messages': { messages: [] } });
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    localStorage.clear();
  });

  it.each<[string, Conversation, SessionSummary[], Locale, string]>([
    ['a run the list does not know yet', opened('Weekly ratings review'), [], 'en-US', 'Weekly ratings review'],
    ['a run the list does not know yet, in Chinese', opened('Weekly ratings review'), [], 'zh-CN', 'Weekly ratings review'],
    ['a run the list holds untitled', opened('Weekly ratings review'), listed('New session'), 'en-US', 'Weekly ratings review'],
    ['a run the service titled', opened('Weekly ratings review'), listed('Ratings for week 50'), 'en-US', 'Ratings for week 50'],
    ['an untitled conversation the list holds', opened(undefined), listed(''), 'en-US', 'Untitled task'],
    ['a new task', opened(undefined), [], 'en-US', 'New task'],
    ['a new task, in Chinese', opened(undefined), [], 'zh-CN', '新建任务'],
    ['a new chat', opened(undefined, 'chat'), [], 'en-US', 'New chat'],
  ])('%s', async (_name, conversation, sessions, locale, title) => {
    renderView(<SessionView route={{ view: 'session' }} />, testFrame({ conversation, sessions: { sessions, state: 'ready', reload: () => undefined } }), locale);
    expect((await screen.findByTestId('conversation-title')).textContent).toBe(title);
  });
});
