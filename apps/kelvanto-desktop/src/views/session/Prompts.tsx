// The cards of prompts that wait for the user: approvals, questions, plans and directory requests.
import { ServiceMessage } from '../../ui/ServiceText';
import { useEffect, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { pickFolder } from '../../native/desktop';
import { Icon } from '../../ui/Icon';
import { STALE_PROMPT, type Decision, type Prompt } from './conversationState';
import { KEEPS_SOURCE, REPLACES_SOURCE } from './officeEdit';
import { ownValue } from '../../util/own';
import { keepPromptDraft, readPromptDraft } from './drafts';
import { toolName } from '../persona/names';

export type PromptAnswer =
  | { kind: 'approval'; decision: Decision }
  | { kind: 'question'; answer: { selected: string[][]; text: string } }
  | { kind: 'plan'; approved: boolean; feedback?: string }
  | { kind: 'directory'; granted: boolean; path?: string; writable: boolean };

// How an answered prompt reads, by its kind and the choice made; a question shows its answer.
const DONE_LABEL: Record<Prompt['kind'], Record<string, string>> = {
  approval: { once: 'Allowed once', session: 'Allowed for this task', deny: 'Denied' },
  plan: { approved: 'Plan approved', rejected: 'Plan declined' },
  directory: { granted: 'Folder access granted', refused: 'Folder access refused' },
  question: {},
};

export function answeredLabel(prompt: Prompt): string {
  const resolved = prompt.resolved ?? '';
  return ownValue(DONE_LABEL[prompt.kind], resolved) ?? resolved;
}

export const CANNOT_ANSWER = 'This request cannot be answered here.';

// A prompt no answer can reach (it names no item) or that offers nothing to answer with.
export function unanswerable(prompt: Prompt): boolean {
  if (!prompt.itemId && !prompt.toolCallId) return true;
  return prompt.kind === 'question' && !prompt.allowText && prompt.questions.some((q) => q.options.length === 0);
}

// `sessionId` is the conversation the prompt belongs to: an answer being written is kept under it.
export function PromptCard({ sessionId, prompt, onAnswer, onStop }: { sessionId: string; prompt: Prompt; onAnswer(prompt: Prompt, answer: PromptAnswer): void; onStop(): void }) {
  const { t } = useLocale();
  const open = prompt.resolved === null;
  if (open && unanswerable(prompt)) {
    return (
      <section className={`card approval prompt-${prompt.kind}`} data-testid={`${prompt.kind}-card`} data-unanswerable="true">
        <div className="notice warn">{t(CANNOT_ANSWER)}</div>
        <div className="actions">
          <button className="btn small" onClick={onStop}>
            {t('Stop task')}
          </button>
        </div>
      </section>
    );
  }
  const title =
    prompt.kind === 'approval'
      ? t('{product} wants to use {tool}', { tool: t(toolName(prompt.name)) })
      : prompt.kind === 'question'
        ? t('A question for you')
        : prompt.kind === 'plan'
          ? t('Proposed plan')
          : t('Folder access requested');
  return (
    <section className={`card approval prompt-${prompt.kind} ${open ? '' : 'resolved'}`} data-testid={`${prompt.kind}-card`} aria-label={title}>
      <div className="approval-head">
        <Icon name={prompt.kind === 'question' ? 'MessageSquare' : prompt.kind === 'directory' ? 'Folder' : 'ShieldCheck'} size={17} />
        {title}
      </div>
      {prompt.stale && open ? (
        <div className="notice warn">
          <span className="notice-text">{t(STALE_PROMPT)}</span>
          {/* Refused once, it may be refused again: stopping is always a way on. */}
          <button className="btn small" onClick={onStop}>
            {t('Stop task')}
          </button>
        </div>
      ) : prompt.stale ? (
        <div className="notice warn">{t(STALE_PROMPT)}</div>
      ) : null}
      <PromptBody sessionId={sessionId} prompt={prompt} open={open} onAnswer={onAnswer} />
      {!open && answeredLabel(prompt) !== '' ? (
        <div className="muted prompt-result">{prompt.kind === 'question' ? answeredLabel(prompt) : t(answeredLabel(prompt))}</div>
      ) : null}
    </section>
  );
}

// An approval of a conversation that sends its approvals to the Inbox: it is answered there, and
// this is the way to it. Unticking the Inbox box brings the card back here.
export function InboxApproval({ prompt, onOpen }: { prompt: Extract<Prompt, { kind: 'approval' }>; onOpen(): void }) {
  const { t } = useLocale();
  return (
    <section className="card approval prompt-inbox" data-testid="inbox-approval" aria-label={t('This approval is waiting in the Inbox.')}>
      <div className="approval-head">
        <Icon name="Inbox" size={17} />
        {t('This approval is waiting in the Inbox.')}
      </div>
      <div className="muted">
        {t('{product} wants to use {tool}', { tool: t(toolName(prompt.name)) })}
        {prompt.target ? ` · ${prompt.target}` : ''}
      </div>
      <div className="actions">
        <button className="btn small primary" onClick={onOpen}>
          {t('Open Inbox')}
        </button>
      </div>
    </section>
  );
}

// An answer being written, kept while its prompt is open so that leaving the conversation and
// coming back finds it.
interface Unsent {
  selected: string[][];
  free: string;
  feedback: string;
  path: string;
  writable: boolean;
}

function PromptBody({ sessionId, prompt, open, onAnswer }: { sessionId: string; prompt: Prompt; open: boolean; onAnswer(prompt: Prompt, answer: PromptAnswer): void }) {
  const { t } = useLocale();
  // The service names a prompt within its conversation only.
  const key = `${sessionId}|${prompt.kind}|${prompt.itemId ?? ''}|${prompt.toolCallId ?? ''}`;
  // A prompt settled meanwhile shows nothing of an answer that was never sent.
  const [kept] = useState(() => (open ? readPromptDraft<Unsent>(key) : undefined));
  const [selected, setSelected] = useState<string[][]>(() => kept?.selected ?? (prompt.kind === 'question' ? prompt.questions.map(() => []) : []));
  const [free, setFree] = useState(kept?.free ?? '');
  const [feedback, setFeedback] = useState(kept?.feedback ?? '');
  const [path, setPath] = useState(kept?.path ?? (prompt.kind === 'directory' ? prompt.path : ''));
  const [writable, setWritable] = useState(kept?.writable ?? (prompt.kind === 'directory' ? prompt.writable : false));
  // Answered (or settled elsewhere), there is nothing left to keep.
  useEffect(() => keepPromptDraft(key, open ? { selected, free, feedback, path, writable } : undefined), [key, open, selected, free, feedback, path, writable]);
  switch (prompt.kind) {
    case 'approval': {
      // A bare step with a one-line target is asked in a compact row.
      const compact = isCompactApproval(prompt);
      const allowFor = (
        <>
          {prompt.sessionScope ? (
            <button className="btn small" title={prompt.standingTarget || undefined} onClick={() => onAnswer(prompt, { kind: 'approval', decision: 'session' })}>
              {t('Allow for this task')}
            </button>
          ) : null}
          <button className="btn small danger" onClick={() => onAnswer(prompt, { kind: 'approval', decision: 'deny' })}>
            {t('Deny and stop')}
          </button>
        </>
      );
      if (compact && open) {
        return (
          <div className="actions compact-approval" data-testid="compact-approval">
            {prompt.target ? <code className="grow">{prompt.target}</code> : null}
            <button className="btn primary small" onClick={() => onAnswer(prompt, { kind: 'approval', decision: 'once' })}>
              {t('Allow')}
            </button>
            {allowFor}
          </div>
        );
      }
      return (
        <>
          {prompt.reason ? <div className="muted"><ServiceMessage text={prompt.reason} /></div> : null}
          {prompt.target ? <pre>{prompt.target}</pre> : null}
          {prompt.grants.length > 0 ? (
            <ul className="grants" data-testid="approval-grants">
              {prompt.grants.map((g) => (
                <li key={g.name}>
                  {g.name}
                  {g.readOnly ? ` ${t('— read-only')}` : ''}
                  {g.approvalEachRun ? ` ${t('— approval required on each run')}` : ''}
                </li>
              ))}
            </ul>
          ) : null}
          {prompt.saveAs ? (
            <div className="save-as" data-testid="save-as">
              <strong>{t('Save as')}</strong> <code>{prompt.saveAs.target}</code>
              <div className="muted">{t(prompt.saveAs.replaces ? REPLACES_SOURCE : KEEPS_SOURCE)}</div>
            </div>
          ) : null}
          {open ? (
            <div className="actions">
              <button className="btn primary small" onClick={() => onAnswer(prompt, { kind: 'approval', decision: 'once' })}>
                {t('Allow once')}
              </button>
              {allowFor}
            </div>
          ) : null}
        </>
      );
    }
    case 'question': {
      const toggle = (q: number, option: string, multi: boolean) =>
        setSelected((all) => all.map((chosen, i) => (i !== q ? chosen : multi ? (chosen.includes(option) ? chosen.filter((o) => o !== option) : [...chosen, option]) : [option])));
      const ready = selected.some((s) => s.length > 0) || free.trim() !== '';
      return (
        <>
          {prompt.questions.map((q, qi) => (
            <fieldset key={qi} className="question" disabled={!open}>
              {q.header ? <legend className="badge">{q.header}</legend> : null}
              <div className="question-text">{q.question}</div>
              <div className="options" role={q.multi ? 'group' : 'radiogroup'}>
                {q.options.map((o) => (
                  <label key={o} className={`option ${selected[qi]?.includes(o) ? 'on' : ''}`}>
                    <input type={q.multi ? 'checkbox' : 'radio'} name={`${prompt.id}-${qi}`} checked={selected[qi]?.includes(o) ?? false} onChange={() => toggle(qi, o, q.multi)} />
                    {o}
                  </label>
                ))}
              </div>
            </fieldset>
          ))}
          {open ? (
            <>
              {prompt.allowText ? (
                <input className="field" aria-label={t('Your answer')} placeholder={t('Or write your own answer…')} value={free} onChange={(e) => setFree(e.target.value)} />
              ) : null}
              <div className="actions">
                <button className="btn primary small" disabled={!ready} onClick={() => onAnswer(prompt, { kind: 'question', answer: { selected, text: free.trim() } })}>
                  {t('Send answer')}
                </button>
              </div>
            </>
          ) : null}
        </>
      );
    }
    case 'plan':
      return (
        <>
          <pre className="plan-text">{prompt.plan}</pre>
          {open ? (
            <>
              <input className="field" aria-label={t('Feedback')} placeholder={t('Feedback for the plan (optional)')} value={feedback} onChange={(e) => setFeedback(e.target.value)} />
              <div className="actions">
                <button className="btn primary small" onClick={() => onAnswer(prompt, { kind: 'plan', approved: true, ...(feedback.trim() ? { feedback: feedback.trim() } : {}) })}>
                  {t('Approve plan')}
                </button>
                <button className="btn small" onClick={() => onAnswer(prompt, { kind: 'plan', approved: false, ...(feedback.trim() ? { feedback: feedback.trim() } : {}) })}>
                  {t('Revise plan')}
                </button>
              </div>
            </>
          ) : null}
        </>
      );
    case 'directory':
      return (
        <>
          {prompt.reason ? <div className="muted"><ServiceMessage text={prompt.reason} /></div> : null}
          {open ? (
            <>
              <div className="actions">
                <input className="field" aria-label={t('Folder')} value={path} onChange={(e) => setPath(e.target.value)} />
                {/* The desktop's folder chooser (the service's outside it); cancelling keeps the typed path. */}
                <button className="btn small" onClick={() => void pickFolder().then((folder) => folder && setPath(folder), () => undefined)}>
                  {t('Choose folder…')}
                </button>
              </div>
              <label className="option">
                <input type="checkbox" checked={writable} onChange={(e) => setWritable(e.target.checked)} />
                {t('Allow changes in this folder')}
              </label>
              <div className="actions">
                <button className="btn primary small" onClick={() => onAnswer(prompt, { kind: 'directory', granted: true, ...(path.trim() ? { path: path.trim() } : {}), writable })}>
                  {t('Grant access')}
                </button>
                <button className="btn small danger" onClick={() => onAnswer(prompt, { kind: 'directory', granted: false, writable: false })}>
                  {t('Refuse')}
                </button>
              </div>
            </>
          ) : (
            <pre>{prompt.path}</pre>
          )}
        </>
      );
  }
}

export function isCompactApproval(prompt: Extract<Prompt, { kind: 'approval' }>): boolean {
  return prompt.reason === '' && !prompt.saveAs && prompt.grants.length === 0 && prompt.target.length <= 80 && !prompt.target.includes('\n');
}

// The answer text a question's response carries: chosen options, then the free text.
export function questionAnswerText(answer: { selected: string[][]; text: string }): string {
  return [...answer.selected.map((s) => s.join(', ')).filter((s) => s !== ''), answer.text].filter((s) => s !== '').join('\n');
}
