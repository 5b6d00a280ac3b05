// The conversation: its home screen while empty, the streamed answers, approval cards and the
// composer. Its live data comes from the conversation stream.
import { useEffect, useReducer, useRef, useState } from 'react';
import { getSessionMessages, type ModelChoice } from '../../api/endpoints';
import type { ConversationStart } from '../../frame/FrameContext';
import { useLocale } from '../../i18n/LocaleContext';
import { SessionStreamClient, type StreamEvent } from '../../stream/sessionStream';
import { sessionStreamUrl } from '../../stream/socket';
import {
  ROUND_STATUS,
  addUserMessage,
  applyStreamEvent,
  initialConversation,
  resolveApproval,
  restoreItems,
  type ConversationState,
  type Item,
} from '../../stream/conversationState';
import { Icon, type IconName } from '../../ui/Icon';
import { Markdown } from '../../ui/Markdown';

type Action =
  | { type: 'event'; event: StreamEvent; pending: boolean }
  | { type: 'send'; text: string; requestId: string }
  | { type: 'resolve'; id: string; decision: 'once' | 'session' | 'deny' }
  | { type: 'restore'; items: Item[] }
  | { type: 'opening' }
  | { type: 'disconnected' }
  | { type: 'local'; patch: Partial<ConversationState> };

function reducer(state: ConversationState, action: Action): ConversationState {
  switch (action.type) {
    case 'event':
      return applyStreamEvent(state, action.event, action.pending);
    case 'send':
      return addUserMessage(state, action.text, action.requestId);
    case 'resolve':
      return resolveApproval(state, action.id, action.decision);
    case 'restore':
      return { ...state, items: [...action.items, ...state.items.filter((i) => !action.items.some((r) => r.kind === 'user' && i.kind === 'user' && r.requestId === i.requestId))], opening: false };
    case 'opening':
      return { ...state, opening: true };
    case 'disconnected':
      return { ...state, connected: false };
    case 'local':
      return { ...state, ...action.patch };
  }
}

export interface ConversationProps {
  sessionId: string;
  isNew: boolean;
  mode: 'task' | 'chat';
  agent: string;
  workspace: string;
  models: ModelChoice[];
  preferredModel: string;
  onTurnDone(): void;
  onTitle(): void;
  start?: ConversationStart;
}

const MODES: Array<{ value: 'discuss' | 'interactive' | 'auto'; label: string; hint: string }> = [
  { value: 'discuss', label: 'Discuss', hint: 'Read and explore — no file changes' },
  { value: 'interactive', label: 'Ask for approval', hint: 'Ask before edits and commands' },
  { value: 'auto', label: 'Full access', hint: 'Run everything without asking' },
];

const SUGGESTIONS: Array<{ icon: IconName; title: string; text: string }> = [
  { icon: 'FileText', title: 'Summarize a document', text: 'Read the attached document and give me a 5-bullet summary.' },
  { icon: 'Sparkles', title: 'Plan a broadcast segment', text: 'Draft a rundown for a 3-minute evening news segment about local weather.' },
  { icon: 'PenTool', title: 'Polish text', text: 'Polish this announcement so it reads clearly and warmly.' },
  { icon: 'Languages', title: 'Chinese–English translation', text: 'Translate this press release into English.' },
];

export function ConversationView(props: ConversationProps) {
  const { t } = useLocale();
  const [state, dispatch] = useReducer(reducer, { ...initialConversation, model: props.preferredModel });
  const [draft, setDraft] = useState(props.start && !props.start.requestId ? props.start.prompt : '');
  // The capability a started workflow or skill asks for goes with the first message only.
  const capability = useRef(props.start?.capability);
  const turnEnd = useRef(props.start?.onTurnEnd);
  const sendRef = useRef<(text: string, requestId?: string) => void>(() => undefined);
  const client = useRef<SessionStreamClient | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const callbacks = useRef(props);
  callbacks.current = props;

  useEffect(() => {
    const url = sessionStreamUrl(props.sessionId, props.workspace, props.agent, props.mode);
    const stream = new SessionStreamClient(props.sessionId, url, {
      onEvent: (event) => {
        dispatch({ type: 'event', event, pending: stream.hasPendingTurnInput() });
        if (event.type === 'turn_done') {
          callbacks.current.onTurnDone();
          const ended = turnEnd.current;
          if (ended && event.data.status !== 'waiting') {
            turnEnd.current = undefined;
            ended();
          }
        }
        if (event.type === 'session_title') callbacks.current.onTitle();
      },
      onClose: () => dispatch({ type: 'disconnected' }),
    });
    client.current = stream;
    stream.open();
    const start = callbacks.current.start;
    if (start?.requestId) sendRef.current(start.prompt, start.requestId);
    let cancelled = false;
    if (!props.isNew) {
      dispatch({ type: 'opening' });
      getSessionMessages(props.sessionId)
        .then((messages) => !cancelled && dispatch({ type: 'restore', items: restoreItems(messages) }))
        .catch(() => !cancelled && dispatch({ type: 'local', patch: { opening: false } }));
    }
    return () => {
      cancelled = true;
      stream.close();
      client.current = null;
    };
  }, [props.sessionId, props.workspace, props.agent, props.mode, props.isNew]);

  useEffect(() => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [state.items]);

  const running = state.round === 'running' || state.round === 'restoring';
  const waiting = state.items.some((i) => i.kind === 'approval' && i.resolved === null);

  const send = (textToSend: string, givenRequestId?: string) => {
    const message = textToSend.trim();
    const stream = client.current;
    if (message === '' || !stream || waiting) return;
    const requestId = givenRequestId ?? crypto.randomUUID();
    dispatch({ type: 'send', text: message, requestId });
    const skill = capability.current;
    capability.current = undefined;
    const withSkill = skill && props.mode === 'task'
      ? { skill: skill.skill, skill_source: skill.source, ...(skill.workflowId ? { workflow_id: skill.workflowId } : {}) }
      : {};
    const base = { type: 'user_message', request_id: requestId, text: message, ...(state.model ? { model: state.model } : {}), ...withSkill };
    if (props.mode === 'chat') stream.userMessage(base);
    else if (running) stream.userMessage({ ...base, steering: true, auto_route: true });
    else stream.userMessage({ ...base, mode: state.mode, auto_route: true });
    setDraft('');
  };
  sendRef.current = send;

  const answer = (item: Extract<Item, { kind: 'approval' }>, decision: 'once' | 'session' | 'deny') => {
    const sent = client.current?.approve({ item_id: item.itemId, tool_call_id: item.toolCallId, thread_id: props.sessionId }, decision);
    if (sent) dispatch({ type: 'resolve', id: item.id, decision });
  };

  const placeholder = running
    ? t('Add guidance for the next step…')
    : props.mode === 'chat'
      ? t('Ask a question, polish text, or translate…')
      : props.agent === 'cowork'
        ? t('Ask the coworker…  (drop or paste files)')
        : t('Ask anything…  (drop or paste files)');

  const empty = state.items.length === 0 && !state.opening;
  const statusText = waiting ? ROUND_STATUS.waiting : running ? state.activity || ROUND_STATUS.running : ROUND_STATUS[state.round];

  return (
    <div className="conversation" data-round={state.round}>
      <div className="messages" ref={scroller}>
        {state.opening ? <div className="status-line">{t('Opening conversation…')}</div> : null}
        {empty ? (
          <div className="home">
            <h1>{props.mode === 'chat' ? t('Ready whenever you are.') : t('What shall we work on?')}</h1>
            <p>{t('Describe a task and {product} plans it, works through the steps and asks before anything changes.')}</p>
            <div className="suggestions">
              {SUGGESTIONS.map((s) => (
                <button key={s.title} className="suggestion" onClick={() => setDraft(t(s.text))}>
                  <Icon name={s.icon} />
                  <span>
                    <strong>{t(s.title)}</strong>
                    <span className="muted">{t(s.text)}</span>
                  </span>
                </button>
              ))}
            </div>
          </div>
        ) : (
          <div className="thread" aria-live="polite">
            {state.items.map((item) => (
              <MessageItem key={item.id} item={item} onAnswer={answer} />
            ))}
          </div>
        )}
      </div>
      <div className="status-line" data-testid="round-status">
        {running || waiting ? <span className="boot-spinner" style={{ width: 14, height: 14 }} /> : null}
        <span>{statusText ? t(statusText) : ''}</span>
        {!state.connected ? <span className="badge">{t('Connecting…')}</span> : null}
      </div>
      <div className="composer-wrap">
        <div className="composer">
          <textarea
            aria-label={t('Message')}
            value={draft}
            placeholder={placeholder}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
                e.preventDefault();
                send(draft);
              }
            }}
          />
          {waiting && draft.trim() !== '' ? <div className="notice warn">{t('Resolve the pending confirmation first. Your input stays as a draft.')}</div> : null}
          <div className="composer-bar">
            {props.models.length > 0 ? (
              <select
                className="picker"
                aria-label={t('Select model')}
                value={state.model}
                onChange={(e) => {
                  dispatch({ type: 'local', patch: { model: e.target.value } });
                  client.current?.setModel(e.target.value);
                }}
              >
                {props.models.map((m) => (
                  <option key={m.id} value={m.id}>
                    {m.label}
                  </option>
                ))}
              </select>
            ) : (
              <span className="muted">{t('Models unavailable')}</span>
            )}
            {props.mode === 'task' ? (
              <select
                className="picker"
                aria-label={t('Permission mode')}
                value={state.mode}
                title={t(MODES.find((m) => m.value === state.mode)?.hint ?? '')}
                onChange={(e) => {
                  const mode = e.target.value as 'discuss' | 'interactive' | 'auto';
                  dispatch({ type: 'local', patch: { mode } });
                  client.current?.setMode(mode);
                }}
              >
                {MODES.map((m) => (
                  <option key={m.value} value={m.value}>
                    {t(m.label)}
                  </option>
                ))}
              </select>
            ) : null}
            <span className="spacer" />
            {running ? (
              <button className="send" aria-label={props.mode === 'chat' ? t('Stop response') : t('Stop task')} onClick={() => client.current?.interrupt()}>
                <Icon name="Square" size={14} />
              </button>
            ) : (
              <button className="send" aria-label={t('Send')} disabled={draft.trim() === '' || waiting} onClick={() => send(draft)}>
                <Icon name="ArrowUp" size={18} />
              </button>
            )}
          </div>
        </div>
        <div className="composer-note">{t('{product} asks before it edits files or runs commands in “Ask for approval” mode.')}</div>
      </div>
    </div>
  );
}

function MessageItem({ item, onAnswer }: { item: Item; onAnswer(item: Extract<Item, { kind: 'approval' }>, d: 'once' | 'session' | 'deny'): void }) {
  const { t } = useLocale();
  switch (item.kind) {
    case 'user':
      return <div className="msg-user">{item.text}</div>;
    case 'assistant':
      return (
        <div className="msg-assistant" data-testid="assistant-message" data-streaming={item.streaming}>
          <div className="avatar">
            <Icon name="Sparkles" size={15} />
          </div>
          <div className={`msg-body ${item.streaming ? 'caret' : ''}`}>
            <Markdown text={item.text} />
          </div>
        </div>
      );
    case 'tool':
      return (
        <div className="tool">
          <Icon name={item.done ? 'Check' : 'Wrench'} size={15} />
          <span>{item.name}</span>
          <span className="muted">{item.summary}</span>
        </div>
      );
    case 'notice':
      return <div className={`notice ${item.level === 'warn' ? 'error' : 'info'}`}>{t(item.text)}</div>;
    case 'approval':
      return (
        <section className={`card approval ${item.resolved ? 'resolved' : ''}`} data-testid="approval-card" aria-label={t('Approval request')}>
          <div className="approval-head">
            <Icon name="ShieldCheck" size={17} />
            {t('{product} wants to use {tool}', { tool: item.name })}
          </div>
          {item.reason ? <div className="muted">{item.reason}</div> : null}
          {item.target ? <pre>{item.target}</pre> : null}
          {item.stale ? (
            <div className="notice warn">
              {t('This response was rejected because the request is stale or belongs to another task. Please respond from the current task.')}
            </div>
          ) : null}
          {item.resolved ? (
            <div className="muted">{item.resolved === 'deny' ? t('Denied') : item.resolved === 'session' ? t('Allowed for this task') : t('Allowed once')}</div>
          ) : (
            <div className="actions" style={{ marginTop: 8 }}>
              <button className="btn primary small" onClick={() => onAnswer(item, 'once')}>
                {t('Allow once')}
              </button>
              {item.sessionScope ? (
                <button className="btn small" onClick={() => onAnswer(item, 'session')}>
                  {t('Allow for this task')}
                </button>
              ) : null}
              <button className="btn small danger" onClick={() => onAnswer(item, 'deny')}>
                {t('Deny and stop')}
              </button>
            </div>
          )}
        </section>
      );
  }
}
