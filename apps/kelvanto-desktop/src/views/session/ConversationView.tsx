// The conversation: its home screen while empty, the streamed answers, tool steps, prompts,
// the composer with attachments, and the side panel. Its live data comes from the stream.
import { useCallback, useEffect, useReducer, useRef, useState, type ClipboardEvent, type DragEvent } from 'react';
import { getSessionMessages, getSettings, type ModelChoice } from '../../api/endpoints';
import { scrubServiceMessage, type Translator } from '../../api/errors';
import { useFrame, type ConversationStart } from '../../frame/FrameContext';
import { usePageEvents } from '../../frame/PageEventsContext';
import { useLocale } from '../../i18n/LocaleContext';
import { SessionStreamClient, type Outgoing, type StreamEvent } from '../../stream/sessionStream';
import { sessionStreamUrl } from '../../stream/socket';
import { Icon } from '../../ui/Icon';
import { Markdown } from '../../ui/Markdown';
import { getSkills, type Skill } from '../workflows/capabilityApi';
import { DEFAULT_PDF_MAX_MB, DEFAULT_PDF_MAX_PAGES, pageBudgetNotice, planAttachments, type Refusal, type Transport } from './attachments';
import {
  addUserMessage,
  applyStreamEvent,
  initialConversation,
  pendingPrompt,
  resolvePrompt,
  restoreConversation,
  restoreItems,
  statusText,
  TASK_CAPABILITIES_ONLY,
  type ConversationState,
  type Item,
  type Prompt,
} from './conversationState';
import { capabilityFields, capabilityLabel, isContractWorkflow, matchSkills, menuChoices, skillChoice, slashQuery, type CapabilityChoice } from './capabilities';
import { AddMenu, SkillPicker } from './ComposerMenus';
import { appendDictated, DICTATION_UNAVAILABLE, dictationStatus, readStatus, readyForDictation, startDictation, stopDictation, type DictationStatus } from './dictation';
import { keepDraft, readDraft } from './drafts';
import { CHAT_SUGGESTIONS, homeTitle, needsWorkspace, quickStarts, TASK_SUGGESTIONS } from './home';
import { PromptCard, questionAnswerText, type PromptAnswer } from './Prompts';
import { branchChat, getTaskUsage, getUnattended, regenerateAnswer, selectAnswer, setUnattended, trustWorkspace, uploadAttachment } from './sessionApi';
import { SidePanel, useArtifacts } from './SidePanel';
import { projectOfTask } from '../../store/projects';
import { applySavedProjectSettings } from '../projects/projectApi';
import { ContractConversation } from './ContractConversation';
import { RecordingCards, useRecordings } from './Recordings';
import { mountKey, useKnowledgeMounts } from './knowledgeMount';
import { pricedLabel, useModelPrices } from './modelPrices';
import { DictationMeter } from './DictationMeter';
import { pendingFor, shownFor } from './recordings';
import './session.css';
import './extras.css';

type Action =
  | { type: 'event'; event: StreamEvent; pending: boolean; session: string }
  | { type: 'send'; text: string; requestId: string; attachments: string[]; steering: boolean }
  | { type: 'resolve'; id: string; answer: string; approved: boolean }
  | { type: 'restore'; items: Item[] }
  | { type: 'disconnected' }
  | { type: 'local'; patch: Partial<ConversationState> };

function reducer(state: ConversationState, action: Action): ConversationState {
  switch (action.type) {
    case 'event':
      return applyStreamEvent(state, action.event, action.pending, action.session);
    case 'send':
      return addUserMessage(state, action.text, action.requestId, action.attachments, action.steering);
    case 'resolve':
      return resolvePrompt(state, action.id, action.answer, action.approved);
    case 'restore':
      return restoreConversation(state, action.items);
    case 'disconnected':
      return { ...state, connected: false };
    case 'local':
      return { ...state, ...action.patch };
  }
}

interface Pending {
  key: string;
  name: string;
  size: number;
  transport: Transport;
  ready: boolean;
  payload?: Record<string, unknown>;
  // A recording keeps its file: it is uploaded when the message is sent, under a request id
  // made once so that sending it again is the same message.
  file?: File;
  requestId?: string;
}

export interface ConversationProps {
  sessionId: string;
  isNew: boolean;
  mode: 'task' | 'chat';
  agent: string;
  workspace: string;
  models: ModelChoice[];
  preferredModel: string;
  panelOpen: boolean;
  onArtifactCount(count: number): void;
  onTurnDone(): void;
  onTitle(): void;
  onBranch(session: string): void;
  start?: ConversationStart;
}

const MODES: Array<{ value: 'discuss' | 'interactive' | 'auto'; label: string; hint: string }> = [
  { value: 'discuss', label: 'Discuss', hint: 'Read and explore — no file changes' },
  { value: 'interactive', label: 'Ask for approval', hint: 'Ask before edits and commands' },
  { value: 'auto', label: 'Full access', hint: 'Run everything without asking' },
];

const USAGE_REFRESH_MS = 10_000;

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('The file could not be read.'));
    reader.readAsDataURL(file);
  });
}

export function ConversationView(props: ConversationProps) {
  const { t } = useLocale();
  const { status, personas, newTask, navigate, projects } = useFrame();
  const project = projects.projects.find((p) => p.id === projectOfTask(projects, props.sessionId));
  const events = usePageEvents();
  const [state, dispatch] = useReducer(reducer, { ...initialConversation, model: props.preferredModel, opening: !props.isNew, kind: props.mode });
  const [draft, setDraftText] = useState(() => (props.start && !props.start.requestId ? props.start.prompt : readDraft(props.sessionId)));
  const [attachments, setAttachments] = useState<Pending[]>([]);
  const [notes, setNotes] = useState<string[]>([]);
  const [limits, setLimits] = useState({ pdfMaxMb: DEFAULT_PDF_MAX_MB, pdfMaxPages: DEFAULT_PDF_MAX_PAGES, contextBar: true });
  const [usage, setUsage] = useState<{ tokens: number; contextPercent: number | null } | null>(null);
  const [actionError, setActionError] = useState('');
  // While a task's project settings are applied before its round, the composer waits.
  const [applying, setApplying] = useState(false);
  const [applyFailed, setApplyFailed] = useState(false);
  const [scrolledUp, setScrolledUp] = useState(false);
  // The capability the next message asks for; it goes with that message only.
  const [capability, setCapability] = useState<CapabilityChoice | undefined>(props.start?.capability);
  const [skills, setSkills] = useState<Skill[]>([]);
  const [pickerClosed, setPickerClosed] = useState(false);
  const [dictation, setDictation] = useState<DictationStatus | null>(null);
  // While the microphone starts or the recording is transcribed, the button says so.
  const [dictationPhase, setDictationPhase] = useState<'' | 'starting' | 'transcribing'>('');
  const composerInput = useRef<HTMLTextAreaElement>(null);
  const automation = useRef(props.start?.automation);
  const turnEnd = useRef(props.start?.onTurnEnd);
  const sendRef = useRef<(text: string, requestId?: string, applied?: boolean) => void>(() => undefined);
  const client = useRef<SessionStreamClient | null>(null);
  const sent = useRef(new Map<string, { text: string; attachments: Pending[]; capability?: CapabilityChoice }>());
  const scroller = useRef<HTMLDivElement>(null);
  const callbacks = useRef(props);
  callbacks.current = props;
  const recordings = useRecordings();
  const pricing = useModelPrices(status.signed_in && status.credits_enabled);
  const knowledge = useKnowledgeMounts(props.sessionId, props.mode === 'task' && status.signed_in);

  const setDraft = (text: string) => {
    setDraftText(text);
    keepDraft(props.sessionId, text);
  };

  useEffect(() => {
    getSettings()
      .then((s) => setLimits({ pdfMaxMb: s.pdf_max_mb || DEFAULT_PDF_MAX_MB, pdfMaxPages: s.pdf_max_pages || DEFAULT_PDF_MAX_PAGES, contextBar: s.context_bar }))
      .catch(() => undefined);
  }, []);

  // The skills this conversation may use, for the add menu and the "/" picker.
  useEffect(() => {
    if (props.mode !== 'task' || !status.signed_in) return;
    const controller = new AbortController();
    getSkills(props.sessionId, controller.signal).then(setSkills).catch(() => setSkills([]));
    return () => controller.abort();
  }, [props.sessionId, props.mode, status.signed_in]);

  useEffect(() => {
    let live = true;
    void dictationStatus().then((s) => live && setDictation(s));
    // Settings report every new voice-input status.
    const off = events.on('kelvanto:voice-input-changed', (detail) => {
      const next = readStatus(detail);
      if (next) setDictation(next);
    });
    return () => {
      live = false;
      off();
    };
  }, [events]);

  useEffect(() => {
    const url = sessionStreamUrl(props.sessionId, props.workspace, props.agent, props.mode);
    const stream = new SessionStreamClient(props.sessionId, url, {
      onEvent: (event) => {
        dispatch({ type: 'event', event, pending: stream.hasPendingTurnInput(), session: props.sessionId });
        if (event.type === 'turn_done') {
          callbacks.current.onTurnDone();
          const ended = turnEnd.current;
          if (ended && event.data.status !== 'waiting') {
            turnEnd.current = undefined;
            ended();
          }
        }
        if (event.type === 'session_title') callbacks.current.onTitle();
        if (event.type === 'memory_saved') events.emit('kelvanto:memory-changed');
      },
      onClose: () => dispatch({ type: 'disconnected' }),
    });
    client.current = stream;
    stream.open();
    const start = callbacks.current.start;
    if (start?.requestId) sendRef.current(start.prompt, start.requestId);
    else if (start?.files && start.files.length > 0) void addFilesRef.current(start.files);
    let cancelled = false;
    if (!props.isNew) {
      getSessionMessages(props.sessionId)
        .then((messages) => !cancelled && dispatch({ type: 'restore', items: restoreItems(messages) }))
        .catch(() => !cancelled && dispatch({ type: 'local', patch: { opening: false } }));
    }
    return () => {
      cancelled = true;
      stream.close();
      client.current = null;
    };
  }, [props.sessionId, props.workspace, props.agent, props.mode, props.isNew, events]);

  // A refused message goes back into the composer with its attachments.
  useEffect(() => {
    const refused = state.rejected;
    if (!refused) return;
    const original = sent.current.get(refused.requestId);
    if (original) {
      setDraft(original.text);
      setAttachments(original.attachments);
      setCapability(original.capability);
      sent.current.delete(refused.requestId);
    }
    dispatch({ type: 'local', patch: { rejected: null } });
  }, [state.rejected]);

  useEffect(() => {
    const el = scroller.current;
    if (el && !scrolledUp) el.scrollTop = el.scrollHeight;
  }, [state.items, scrolledUp]);

  const running = state.round === 'running' || state.round === 'restoring';

  // Token use from the service: at once, then every 10 s while the round runs.
  useEffect(() => {
    if (!status.signed_in) return;
    const controller = new AbortController();
    const load = () => getTaskUsage(props.sessionId, controller.signal).then(setUsage).catch(() => undefined);
    void load();
    const timer = running ? setInterval(load, USAGE_REFRESH_MS) : undefined;
    return () => {
      controller.abort();
      if (timer) clearInterval(timer);
    };
  }, [props.sessionId, status.signed_in, running, state.tokens]);

  const waiting = pendingPrompt(state.items) !== undefined;
  const chat = props.mode === 'chat';

  const artifacts = useArtifacts(props.sessionId, !chat, state);
  const onArtifactCount = props.onArtifactCount;
  // The count belongs to this conversation: a newly opened one starts from its own (or none).
  useEffect(() => {
    onArtifactCount(artifacts.length);
  }, [artifacts.length, onArtifactCount]);

  // Whether approvals go to the Inbox is the session's own setting, read back when it opens.
  useEffect(() => {
    if (chat || props.isNew) return;
    const controller = new AbortController();
    getUnattended(props.sessionId, controller.signal)
      .then((unattended) => dispatch({ type: 'local', patch: { unattended } }))
      .catch(() => undefined);
    return () => controller.abort();
  }, [props.sessionId, props.isNew, chat]);

  const addFiles = async (files: File[]) => {
    if (files.length === 0) return;
    const existing = attachments.map((a) => ({ name: a.name, size: a.size, transport: a.transport }));
    const plan = planAttachments(existing, files, { pdfMaxMb: limits.pdfMaxMb, contractWorkflow: isContractWorkflow(capability), pendingRecording: pendingFor(recordings.tasks, props.sessionId) });
    const messages: string[] = plan.refusals.map((r) => t(r.template, r.values));
    const added: Pending[] = plan.accepted.map(({ file, transport }) =>
      transport === 'recording'
        ? { key: crypto.randomUUID(), name: file.name, size: file.size, transport, ready: true, file, requestId: crypto.randomUUID() }
        : { key: crypto.randomUUID(), name: file.name, size: file.size, transport, ready: false },
    );
    setAttachments((all) => [...all, ...added]);
    setNotes(messages);
    await Promise.all(
      plan.accepted.map(async ({ file, transport }, i) => {
        const key = added[i]!.key;
        if (transport === 'recording') return;
        try {
          let payload: Record<string, unknown>;
          if (transport === 'pdf' || transport === 'office') {
            const uploaded = await uploadAttachment(props.sessionId, transport, file.name, file);
            payload = uploaded.reference;
            const notice: Refusal | null = transport === 'pdf' ? pageBudgetNotice(file.name, uploaded.pages, limits.pdfMaxPages) : null;
            if (notice) setNotes((n) => [...n, t(notice.template, notice.values)]);
          } else {
            payload = { name: file.name, mime_type: file.type || 'application/octet-stream', data: await readAsDataUrl(file) };
          }
          setAttachments((all) => all.map((a) => (a.key === key ? { ...a, ready: true, payload } : a)));
        } catch (error) {
          const reason = failureReason(error, t);
          setAttachments((all) => all.filter((a) => a.key !== key));
          setNotes((n) => [...n, t('{name} skipped — {reason}', { name: file.name, reason })]);
        }
      }),
    );
  };
  const addFilesRef = useRef(addFiles);
  addFilesRef.current = addFiles;

  // A recording goes as a recording message with the text as its instruction, not on the stream.
  const sendWithRecording = (message: string, recording: Pending) => {
    const file = recording.file;
    if (!file) return;
    setAttachments((all) => all.filter((a) => a.key !== recording.key));
    setDraft('');
    setNotes([]);
    const requestId = recording.requestId ?? crypto.randomUUID();
    recordings
      .send({ requestId, sessionId: props.sessionId, workspace: props.workspace, agent: props.agent, conversationMode: props.mode, text: message }, [file])
      .catch((error: unknown) => {
        // Not taken: the recording goes back to the composer, to be sent again as the same request.
        const reason = failureReason(error, t);
        setAttachments((all) => [...all, { ...recording, requestId }]);
        setDraft(message);
        setNotes([t('{name} skipped — {reason}', { name: file.name, reason })]);
      });
  };

  // Every round of a task runs on its project's current settings (or on none): they are applied
  // first, and a round whose settings could not be applied does not start; the message stays in
  // the composer to be sent again.
  const withProjectSettings = (start: () => void, unsent?: string) => {
    const stream = client.current;
    setApplying(true);
    setApplyFailed(false);
    applySavedProjectSettings(props.sessionId, project ?? null).then(
      () => {
        setApplying(false);
        if (client.current === stream) start();
      },
      () => {
        setApplying(false);
        setApplyFailed(true);
        if (unsent !== undefined) setDraft(unsent);
      },
    );
  };

  const send = (textToSend: string, givenRequestId?: string, applied = false) => {
    if (applying && !applied) return;
    const message = textToSend.trim();
    const stream = client.current;
    const recording = attachments.find((a) => a.transport === 'recording');
    const withRecording = recording !== undefined && !givenRequestId && !waiting && !running;
    if (!withRecording) {
      if (message === '' || !stream || waiting || attachments.some((a) => !a.ready)) return;
      // A chat has no tools: a capability would be silently dropped, so the message is refused.
      if (chat && capability) {
        setNotes([t(TASK_CAPABILITIES_ONLY)]);
        return;
      }
    }
    // Guidance joins the running round; anything else in a task starts one. A message sent for
    // the user (not typed) goes to the composer if it cannot start.
    if (!chat && !running && !applied) {
      return withProjectSettings(() => sendRef.current(textToSend, givenRequestId, true), givenRequestId ? message : undefined);
    }
    if (withRecording) return sendWithRecording(message, recording);
    if (!stream) return;
    const requestId = givenRequestId ?? crypto.randomUUID();
    const steering = !chat && running;
    const carried = attachments.filter((a) => a.transport !== 'recording');
    const payloads = carried.map((a) => a.payload!);
    sent.current.set(requestId, { text: message, attachments, capability });
    dispatch({ type: 'send', text: message, requestId, attachments: carried.map((a) => a.name), steering });
    const withSkill = chat ? {} : capabilityFields(capability);
    setCapability(undefined);
    const base: Outgoing & { request_id: string } = {
      type: 'user_message', request_id: requestId, text: message, ...(state.model ? { model: state.model } : {}), ...(payloads.length ? { attachments: payloads } : {}), ...withSkill,
    };
    if (chat) stream.userMessage(base);
    else if (steering) stream.userMessage({ ...base, steering: true, auto_route: true });
    else stream.userMessage({ ...base, mode: state.mode, auto_route: true });
    setDraft('');
    // A recording is not part of the message; it stays in the composer.
    setAttachments((all) => all.filter((a) => a.transport === 'recording'));
    setNotes([]);
  };
  sendRef.current = send;

  const retry = () => {
    const stream = client.current;
    if (!stream) return;
    // After a stream failure the connection is reopened; otherwise the last turn runs again.
    if (state.streamBlocked) stream.retry('connection');
    else if (chat) stream.retry('turn');
    else withProjectSettings(() => client.current?.retry('turn'));
  };

  const answer = (prompt: Prompt, a: PromptAnswer) => {
    const stream = client.current;
    if (!stream) return;
    const ref = { item_id: prompt.itemId, tool_call_id: prompt.toolCallId, thread_id: props.sessionId };
    let ok = false;
    let label = '';
    let approved = true;
    if (a.kind === 'approval') {
      ok = stream.approve(ref, a.decision);
      label = a.decision;
      approved = a.decision !== 'deny';
    } else if (a.kind === 'question') {
      ok = stream.respondQuestion(ref, questionAnswerText(a.answer));
      label = questionAnswerText(a.answer);
      // An answer is information, not an approval.
      approved = false;
    } else if (a.kind === 'plan') {
      ok = stream.respondPlan(ref, { approved: a.approved, ...(a.feedback ? { feedback: a.feedback } : {}) });
      label = a.approved ? 'approved' : 'rejected';
      approved = a.approved;
    } else {
      ok = stream.respondDirectory(ref, { granted: a.granted, ...(a.path ? { path: a.path } : {}), writable: a.writable });
      label = a.granted ? 'granted' : 'refused';
      approved = a.granted;
    }
    if (ok) dispatch({ type: 'resolve', id: prompt.id, answer: label, approved });
  };

  const lastWarning = [...state.items].reverse().find((i) => i.kind === 'notice' && i.level === 'warn')?.id;
  const answerTurn = (id: string) => state.items.filter((i) => i.kind === 'assistant').findIndex((i) => i.id === id) + 1;
  const chatAction = async (work: () => Promise<void>, failure: string) => {
    setActionError('');
    try {
      await work();
    } catch {
      setActionError(failure);
    }
  };

  const choices = menuChoices(status.member_policy, skills);
  const slash = chat || pickerClosed ? null : slashQuery(draft);
  const slashMatches = slash === null ? [] : matchSkills(choices.skills, slash);
  const pickSkill = (skill: Skill) => {
    setCapability(skillChoice(skill, 'slash'));
    setDraft('');
  };

  const dictationCancelled = useCallback(() => void dictationStatus().then(setDictation), []);

  const toggleDictation = async () => {
    if (dictation?.recording) {
      setDictationPhase('transcribing');
      try {
        const text = await stopDictation();
        setDictation({ ...dictation, recording: false });
        setDraft(appendDictated(draft, text));
      } catch (error) {
        setNotes([t(error instanceof Error ? error.message : String(error))]);
      } finally {
        setDictationPhase('');
        void dictationStatus().then(setDictation);
        composerInput.current?.focus();
      }
      return;
    }
    if (!dictation) {
      setNotes([t(DICTATION_UNAVAILABLE)]);
      return;
    }
    if (!readyForDictation(dictation)) {
      navigate({ view: 'settings', tab: 'voice' });
      return;
    }
    setDictationPhase('starting');
    try {
      setDictation(await startDictation());
    } catch (error) {
      setNotes([t(error instanceof Error ? error.message : String(error))]);
      void dictationStatus().then(setDictation);
    } finally {
      setDictationPhase('');
    }
  };
  const dictationLabel =
    dictationPhase === 'starting'
      ? t('Starting microphone…')
      : dictationPhase === 'transcribing'
        ? t('Transcribing…')
        : dictation?.recording
          ? t('Stop dictation')
          : dictation && !readyForDictation(dictation)
            ? t('Configure Voice Input in Settings')
            : t('Start dictation');

  const placeholder = running && !chat
    ? t('Add guidance for the next step…')
    : chat
      ? t('Ask a question, polish text, or translate…')
      : props.agent === 'cowork'
        ? t('Ask the coworker…  (drop or paste files)')
        : props.agent === 'code'
          ? t('Ask the coder to build, fix, or explain…  (drop or paste files)')
          : t('Ask anything…  (drop or paste files)');

  const shownRecordings = shownFor(recordings.tasks, props.sessionId);
  const empty = state.items.length === 0 && !state.opening && shownRecordings.length === 0;
  const status_ = statusText(state, props.mode);
  const cards = quickStarts(status.member_policy);
  const workspaceAssistant = !chat && needsWorkspace(props.agent, personas);

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    void addFiles(Array.from(e.dataTransfer.files));
  };
  const onPaste = (e: ClipboardEvent) => {
    const files = Array.from(e.clipboardData.files);
    if (files.length > 0) {
      e.preventDefault();
      void addFiles(files);
    }
  };

  return (
    <div className="conversation-layout">
      <div className="conversation" data-round={state.round} onDragOver={(e) => e.preventDefault()} onDrop={onDrop}>
        {automation.current ? (
          <div className="automation-banner" data-testid="automation-banner">
            <Icon name="Clock" size={15} />
            <strong>{t('Scheduled run')}</strong>
            <span>{automation.current.title}</span>
            <span className="muted">{t('started by an automation')}</span>
            <span className="spacer" />
            <button className="btn small" onClick={() => navigate({ view: 'scheduled', automationId: automation.current?.id })}>
              {t('Back to runs')}
            </button>
          </div>
        ) : null}
        <ContractConversation sessionId={props.sessionId} items={state.items} />
        {state.trustRequired && state.trustPath && !chat ? (
          <WorkspaceTrust path={state.trustPath} onDone={() => dispatch({ type: 'local', patch: { trustRequired: false } })} />
        ) : null}
        <div
          className="messages"
          ref={scroller}
          onScroll={(e) => {
            const el = e.currentTarget;
            setScrolledUp(el.scrollHeight - el.scrollTop - el.clientHeight > 80);
          }}
        >
          {state.opening ? <div className="status-line">{t('Opening conversation…')}</div> : null}
          {empty ? (
            <div className="home">
              <h1>{t(homeTitle(props.mode, props.agent))}</h1>
              {chat ? (
                <div className="suggestions" aria-label={t('Chat suggestions')}>
                  {CHAT_SUGGESTIONS.map((s) => (
                    <button key={s.title} className="suggestion" onClick={() => setDraft(t(s.text) + ' ')}>
                      <Icon name="MessageSquare" />
                      <span>
                        <strong>{t(s.title)}</strong>
                      </span>
                    </button>
                  ))}
                </div>
              ) : (
                <>
                  <div className="suggestions quick-starts">
                    {cards.map((c) => (
                      <button key={c.id} className="suggestion" disabled={!c.enabled} title={c.enabled ? '' : t(c.reason)} onClick={() => {
                          setDraft(t(c.instruction));
                          setCapability({ skill: c.skill, source: 'workflow', workflowId: c.workflow });
                        }}
                      >
                        <Icon name={c.id === 'image' ? 'Sparkles' : c.id === 'website' ? 'LayoutGrid' : c.id === 'office' ? 'FileText' : 'Clapperboard'} />
                        <span>
                          <strong>{t(c.title)}</strong>
                          {!c.enabled ? <span className="muted">{t(c.reason)}</span> : null}
                        </span>
                      </button>
                    ))}
                  </div>
                  {workspaceAssistant && props.agent !== 'cowork' ? (
                    <div className="try-tasks">
                      <div className="muted">{t('Try a task')}</div>
                      {TASK_SUGGESTIONS.map((s) => (
                        <button key={s} className="btn small" onClick={() => setDraft(t(s))}>
                          {t(s)}
                        </button>
                      ))}
                    </div>
                  ) : null}
                </>
              )}
            </div>
          ) : (
            <div className="thread" aria-live="polite">
              {state.items.map((item) => (
                <MessageItem
                  key={item.id}
                  item={item}
                  chat={chat}
                  latest={item.id === lastWarning}
                  onAnswer={answer}
                  onRetry={retry}
                  onNewChat={() => newTask({ mode: props.mode })}
                  onBranch={(id) =>
                    void chatAction(async () => {
                      const next = await branchChat(props.sessionId, answerTurn(id));
                      props.onBranch(next);
                    }, 'Could not branch this chat. Try again.')
                  }
                  onRegenerate={(id) => void chatAction(() => regenerateAnswer(props.sessionId, answerTurn(id), state.model), 'Could not create a new answer. Try again.')}
                  onSwitch={(id, to) => void chatAction(() => selectAnswer(props.sessionId, answerTurn(id), to), 'Could not switch the answer. Try again.')}
                />
              ))}
              <RecordingCards recordings={recordings} sessionId={props.sessionId} />
              {actionError ? <div className="notice error">{t(actionError)}</div> : null}
            </div>
          )}
        </div>
        {scrolledUp ? (
          <button className="btn small jump-latest" onClick={() => setScrolledUp(false)}>
            {t('Jump to latest')}
          </button>
        ) : null}
        <div className="status-line" data-testid="round-status">
          {running || waiting || state.compacting ? <span className="boot-spinner" style={{ width: 14, height: 14 }} /> : null}
          <span>{status_ ? t(status_) : ''}</span>
          {running && state.progress ? <span className="muted" data-testid="round-progress">{state.progress}</span> : null}
          {!state.connected ? <span className="badge">{t('Connecting…')}</span> : null}
        </div>
        <div className="composer-wrap">
          <div className="composer">
            {slash !== null ? <SkillPicker skills={slashMatches} onPick={pickSkill} /> : null}
            {capability && !chat ? (
              <div className="attachment-chips">
                <span className="chip capability-chip" data-testid="capability-chip">
                  <Icon name={capability.source === 'workflow' ? 'Workflow' : capability.source === 'connector' ? 'Plug' : 'Sparkles'} size={13} />
                  {t(capabilityLabel(capability))}
                  <button className="icon-btn" aria-label={t('Remove')} onClick={() => setCapability(undefined)}>
                    <Icon name="X" size={12} />
                  </button>
                </span>
              </div>
            ) : null}
            {!chat && knowledge.scopes.some((k) => knowledge.mounted.has(mountKey(k))) ? (
              <div className="attachment-chips" data-testid="mounted-knowledge">
                {knowledge.scopes
                  .filter((k) => knowledge.mounted.has(mountKey(k)))
                  .map((k) => (
                    <span key={mountKey(k)} className="chip" title={t('Mounted for this task')}>
                      <Icon name="BookOpen" size={13} />
                      {k.name}
                    </span>
                  ))}
              </div>
            ) : null}
            {attachments.length > 0 ? (
              <div className="attachment-chips">
                {attachments.map((a) => (
                  <span key={a.key} className={`chip ${a.ready ? '' : 'loading'}`} data-testid="attachment-chip">
                    <Icon name={a.transport === 'recording' ? 'AudioLines' : 'FileText'} size={13} />
                    {a.name}
                    <button className="icon-btn" aria-label={t('Remove')} onClick={() => setAttachments((all) => all.filter((x) => x.key !== a.key))}>
                      <Icon name="X" size={12} />
                    </button>
                  </span>
                ))}
              </div>
            ) : null}
            {notes.length > 0 ? (
              <div className="attachment-notes" data-testid="attachment-notes">
                {notes.map((n) => (
                  <div key={n} className="muted">
                    {n}
                  </div>
                ))}
              </div>
            ) : null}
            <textarea
              ref={composerInput}
              aria-label={t('Message')}
              value={draft}
              readOnly={applying}
              placeholder={placeholder}
              onChange={(e) => {
                setDraft(e.target.value);
                if (!e.target.value.startsWith('/')) setPickerClosed(false);
              }}
              onPaste={onPaste}
              onKeyDown={(e) => {
                if (slash !== null && e.key === 'Escape') {
                  e.preventDefault();
                  setPickerClosed(true);
                  return;
                }
                if (slash !== null && e.key === 'Enter' && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  if (slashMatches[0]) pickSkill(slashMatches[0]);
                  return;
                }
                if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  send(draft);
                }
              }}
            />
            {waiting && draft.trim() !== '' ? <div className="notice warn">{t('Resolve the pending confirmation first. Your input stays as a draft.')}</div> : null}
            {applyFailed ? (
              <div className="notice warn" role="alert">
                {t('Could not apply project settings.')}
              </div>
            ) : null}
            <div className="composer-bar">
              <AddMenu task={!chat} choices={choices} knowledge={knowledge} onFiles={(files) => void addFiles(files)} onCapability={setCapability} />
              {props.models.length > 0 ? (
                <select
                  className="picker"
                  aria-label={t('Select model')}
                  title={pricing.error ? t(pricing.error) : undefined}
                  value={state.model}
                  onChange={(e) => {
                    dispatch({ type: 'local', patch: { model: e.target.value } });
                    client.current?.setModel(e.target.value);
                  }}
                >
                  {props.models.map((m) => (
                    <option key={m.id} value={m.id}>
                      {pricedLabel(m.label, pricing.prices.get(m.id))}
                    </option>
                  ))}
                </select>
              ) : (
                <span className="muted" title={t('No company-approved model is currently runnable. Contact your administrator.')}>
                  {t('Models unavailable')}
                </span>
              )}
              {!chat ? (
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
              {!chat ? (
                <label className="inbox-toggle">
                  <input
                    type="checkbox"
                    checked={state.unattended}
                    onChange={(e) => {
                      const want = e.target.checked;
                      setUnattended(props.sessionId, want)
                        .then((now) => {
                          dispatch({ type: 'local', patch: { unattended: now } });
                          // Approvals now wait in the Inbox, so the way there is shown.
                          if (now) events.emit('kelvanto:inbox-unlock');
                        })
                        .catch(() => undefined);
                    }}
                  />
                  {t('Send approvals to Inbox')}
                </label>
              ) : null}
              <span className="spacer" />
              {dictation?.recording ? <DictationMeter onCancelled={dictationCancelled} /> : null}
              {dictationPhase !== '' ? <span className="muted dictation-phase">{dictationLabel}</span> : null}
              <button
                className={`icon-btn ${dictation?.recording ? 'recording' : ''}`}
                disabled={dictationPhase !== ''}
                aria-label={dictationLabel}
                title={dictationLabel}
                onClick={() => void toggleDictation()}
              >
                <Icon name="Mic" size={16} />
              </button>
              {running && (chat || draft.trim() === '') ? (
                <button
                  className="send"
                  aria-label={chat ? t('Stop response') : t('Stop task')}
                  title={chat ? t('Stop response') : t('Stop task')}
                  onClick={() => {
                    dispatch({ type: 'local', patch: { stopRequested: true } });
                    client.current?.interrupt();
                  }}
                >
                  <Icon name="Square" size={14} />
                </button>
              ) : (
                <button
                  className="send"
                  aria-label={t('Send')}
                  disabled={(draft.trim() === '' && !attachments.some((a) => a.transport === 'recording')) || waiting || applying || attachments.some((a) => !a.ready)}
                  onClick={() => send(draft)}
                >
                  <Icon name="ArrowUp" size={18} />
                </button>
              )}
            </div>
          </div>
          <UsageMeter tokens={Math.max(usage?.tokens ?? 0, state.tokens)} percent={limits.contextBar ? (usage?.contextPercent ?? null) : null} />
        </div>
      </div>
      {props.panelOpen && !chat ? <SidePanel sessionId={props.sessionId} state={state} artifacts={artifacts} project={project} /> : null}
    </div>
  );
}

// Why a file was not taken: often the service's own words, shown only once scrubbed.
function failureReason(error: unknown, t: Translator): string {
  return scrubServiceMessage(error instanceof Error ? error.message : String(error), t);
}

// The service asks before the assistant runs commands in a workspace it does not yet trust.
function WorkspaceTrust({ path, onDone }: { path: string; onDone(): void }) {
  const { t } = useLocale();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const trust = () => {
    setBusy(true);
    setError('');
    trustWorkspace(path)
      .then(onDone)
      .catch(() => setError('Could not trust this workspace. Try again.'))
      .finally(() => setBusy(false));
  };
  return (
    <section className="card approval workspace-trust" data-testid="workspace-trust" aria-label={t('Trust commands in this workspace?')}>
      <div className="approval-head">
        <Icon name="ShieldCheck" size={17} />
        {t('Trust commands in this workspace?')}
      </div>
      <pre>{path}</pre>
      <div className="muted">{t('The assistant can then run commands in this folder. You can revoke this in Settings.')}</div>
      {error ? <div className="notice error">{t(error)}</div> : null}
      <div className="actions">
        <button className="btn primary small" disabled={busy} onClick={trust}>
          {t('Trust workspace')}
        </button>
        <button className="btn small" disabled={busy} onClick={onDone}>
          {t('Not now')}
        </button>
      </div>
    </section>
  );
}

// Tool outcomes that did not succeed.
const TOOL_FAILED = new Set(['error', 'failed', 'denied', 'rejected', 'cancelled']);

function UsageMeter({ tokens, percent }: { tokens: number; percent: number | null }) {
  const { t } = useLocale();
  const count = tokens.toLocaleString();
  return (
    <div className="composer-note" data-testid="usage-meter">
      {percent === null
        ? t('Token usage this session: {tokens}', { tokens: count })
        : t('Context window {percent}% full · {tokens} tokens this session', { percent: Math.round(percent), tokens: count })}
    </div>
  );
}

interface ItemProps {
  item: Item;
  chat: boolean;
  // The latest warning is the one that offers a retry or a new conversation.
  latest: boolean;
  onAnswer(prompt: Prompt, answer: PromptAnswer): void;
  onRetry(): void;
  onNewChat(): void;
  onBranch(id: string): void;
  onRegenerate(id: string): void;
  onSwitch(id: string, to: number): void;
}

function MessageItem({ item, chat, latest, onAnswer, onRetry, onNewChat, onBranch, onRegenerate, onSwitch }: ItemProps) {
  const { t } = useLocale();
  switch (item.kind) {
    case 'user':
      return (
        <div className={`msg-user ${item.clarification ? 'clarification' : ''}`} data-testid="user-message">
          {item.connector ? <div className="badge">{item.connector}</div> : null}
          {item.text}
          {item.attachments?.length || item.references?.length ? (
            <div className="attachment-chips">
              {item.attachments?.map((a) => (
                <span key={a} className="chip">
                  <Icon name="FileText" size={13} />
                  {a}
                </span>
              ))}
              {item.references?.map((r) => (
                <span key={`ref:${r}`} className="chip" data-testid="message-reference">
                  <Icon name="BookOpen" size={13} />
                  {r}
                </span>
              ))}
            </div>
          ) : null}
        </div>
      );
    case 'assistant':
      return (
        <div className="msg-assistant" data-testid="assistant-message" data-streaming={item.streaming}>
          <div className="avatar">
            <Icon name="Sparkles" size={15} />
          </div>
          <div className="msg-main">
            {item.reasoning ? (
              <details className="reasoning">
                <summary>{t('Reasoning')}</summary>
                <div className="muted">{item.reasoning}</div>
              </details>
            ) : null}
            <div className={`msg-body ${item.streaming ? 'caret' : ''}`}>
              <Markdown text={item.text} />
            </div>
            {chat && !item.streaming ? (
              <div className="answer-actions" role="group" aria-label={t('Answer actions')}>
                {item.answerCount && item.answerCount > 1 ? (
                  <span className="answer-switch">
                    <button className="icon-btn" aria-label={t('Previous answer')} disabled={(item.answerIndex ?? 0) <= 0} onClick={() => onSwitch(item.id, (item.answerIndex ?? 0) - 1)}>
                      ‹
                    </button>
                    <span data-testid="answer-position">
                      {(item.answerIndex ?? 0) + 1}/{item.answerCount}
                    </span>
                    <button className="icon-btn" aria-label={t('Next answer')} disabled={(item.answerIndex ?? 0) >= item.answerCount - 1} onClick={() => onSwitch(item.id, (item.answerIndex ?? 0) + 1)}>
                      ›
                    </button>
                  </span>
                ) : null}
                <button className="btn small ghost" onClick={() => onRegenerate(item.id)}>
                  <Icon name="RefreshCw" size={13} />
                  {t('Regenerate')}
                </button>
                <button className="btn small ghost" onClick={() => onBranch(item.id)}>
                  <Icon name="Workflow" size={13} />
                  {t('Branch to new chat')}
                </button>
              </div>
            ) : null}
          </div>
        </div>
      );
    case 'tool':
      if (item.hidden) return null;
      return (
        <div className="tool" data-testid="tool-card" data-status={item.status || undefined} title={item.name}>
          <Icon name={!item.done ? 'Wrench' : TOOL_FAILED.has(item.status) ? 'X' : 'Check'} size={15} />
          <span>{t(item.summary)}</span>
          {item.target ? <span className="muted tool-target">{item.target}</span> : null}
          {item.preview ? <span className="muted tool-preview">{item.preview}</span> : null}
          {item.standingRule ? <span className="muted tool-rule">{item.standingRule}</span> : null}
        </div>
      );
    case 'notice':
      return (
        <div className={`notice ${item.level === 'warn' ? 'error' : 'info'}`}>
          <span className="notice-text">{t(item.text)}</span>
          {latest && item.level === 'warn' && item.newChat ? (
            <button className="btn small" onClick={onNewChat}>
              {chat ? t('New chat') : t('New task')}
            </button>
          ) : latest && item.level === 'warn' && item.retriable ? (
            <button className="btn small" onClick={onRetry}>
              {t('Retry')}
            </button>
          ) : null}
        </div>
      );
    case 'memory':
      return (
        <div className="notice info memory-note" data-testid="memory-note">
          <Icon name="BookOpen" size={14} /> {item.previous ? <s className="muted">{item.previous}</s> : null} {item.text}
        </div>
      );
    default:
      return <PromptCard prompt={item} onAnswer={onAnswer} />;
  }
}
