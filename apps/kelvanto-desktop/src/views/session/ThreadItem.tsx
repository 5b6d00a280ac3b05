// One entry of the conversation's thread: a message, an answer, a tool step, a notice, a memory
// note or a prompt waiting for the user. An entry renders again only when its own props change
// (the thread keeps unchanged items and the view's handlers stable), so a streamed piece costs
// the same however long the thread is.
import { ServiceMessage } from '../../ui/ServiceText';
import { memo } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import { Markdown } from '../../ui/Markdown';
import { FILES_NOT_KEPT, MESSAGE_NOT_RECEIVED, type Item, type Prompt } from './conversationState';
import { InboxApproval, PromptCard, type PromptAnswer } from './Prompts';

// Tool outcomes that did not succeed.
const TOOL_FAILED = new Set(['error', 'failed', 'denied', 'rejected', 'cancelled']);


export interface ThreadItemProps {
  // The conversation the item belongs to.
  sessionId: string;
  item: Item;
  chat: boolean;
  // The latest warning is the one that offers a retry or a new conversation.
  latest: boolean;
  // Far enough from the thread's end that, finished and out of view, it need not be laid out.
  settled?: boolean;
  onAnswer(prompt: Prompt, answer: PromptAnswer): void;
  // Approvals of this conversation go to the Inbox: an open one is answered there.
  inInbox?: boolean;
  onOpenInbox?(): void;
  onStop(): void;
  onRetry(): void;
  onNewChat(): void;
  onBranch(id: string): void;
  onRegenerate(id: string): void;
  onSwitch(id: string, to: number): void;
  // A message the service lost: sent again under its own request id, or taken back to the composer.
  onResend?(requestId: string): void;
  onTakeBack?(requestId: string): void;
}

export const ThreadItem = memo(function ThreadItem({ sessionId, item, chat, latest, settled = false, onAnswer, inInbox = false, onOpenInbox, onStop, onRetry, onNewChat, onBranch, onRegenerate, onSwitch, onResend, onTakeBack }: ThreadItemProps) {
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
          {item.notReceived && item.requestId ? (
            <div className="notice error" role="alert" data-testid="message-not-received">
              <span className="notice-text">{t(MESSAGE_NOT_RECEIVED)}{item.filesLeft ? <> {t(FILES_NOT_KEPT)}</> : null}</span>
              {/* Sent again without its files, it would not be the message the user wrote. */}
              {item.filesLeft ? null : (
                <button className="btn small" onClick={() => onResend?.(item.requestId!)}>
                  {t('Retry')}
                </button>
              )}
              <button className="btn small ghost" onClick={() => onTakeBack?.(item.requestId!)}>
                {t('Remove')}
              </button>
            </div>
          ) : null}
        </div>
      );
    case 'assistant':
      return (
        <div className={settled && !item.streaming ? 'msg-assistant settled' : 'msg-assistant'} data-testid="assistant-message" data-streaming={item.streaming}>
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
            {item.cutOff ? (
              <div className="muted" data-testid="answer-cut-off">
                {t('This answer was cut off.')}
              </div>
            ) : null}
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
        <div className={settled ? 'tool settled' : 'tool'} data-testid="tool-card" data-status={item.status || undefined} title={item.name}>
          <Icon name={!item.done ? 'Wrench' : TOOL_FAILED.has(item.status) ? 'X' : 'Check'} size={15} />
          <span className="tool-summary">{t(item.summary)}</span>
          {item.target ? <span className="muted tool-target">{item.target}</span> : null}
          {item.preview ? <span className="muted tool-preview"><ServiceMessage text={item.preview} /></span> : null}
          {item.standingRule ? <span className="muted tool-rule">{item.standingRule}</span> : null}
        </div>
      );
    case 'notice':
      return (
        <div className={`notice ${item.level === 'warn' ? 'error' : 'info'}`}>
          {/* Every notice reaches the screen through the one component for service text: the
              service's words scrubbed, or the page's own sentence in the page's language. */}
          <span className="notice-text"><ServiceMessage text={item.key === undefined ? item.text : ''} fallback={item.key ?? item.fallback} /></span>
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
      if (inInbox && onOpenInbox && item.kind === 'approval' && item.resolved === null) return <InboxApproval prompt={item} onOpen={onOpenInbox} />;
      return <PromptCard sessionId={sessionId} prompt={item} onAnswer={onAnswer} onStop={onStop} />;
  }
});
