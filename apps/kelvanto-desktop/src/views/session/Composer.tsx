// The composer: the draft with its attachments, capability and mounted knowledge, the skill
// picker, model and permission mode, voice input, and send (or stop while a round runs).
import { useState, type ClipboardEvent, type RefObject } from 'react';
import type { ModelChoice } from '../../api/endpoints';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import type { Skill } from '../workflows/capabilityApi';
import { capabilityLabel, matchSkills, skillChoice, slashQuery, type MenuChoices } from './capabilities';
import { AddMenu, SkillPicker } from './ComposerMenus';
import { DictationMeter } from './DictationMeter';
import { mountKey, type KnowledgeMounts } from './knowledgeMount';
import { pricedLabel } from './modelPrices';
import type { ComposerDraft } from './useComposer';
import type { ComposerDictation } from './useComposerDictation';

export type PermissionMode = 'discuss' | 'interactive' | 'auto';

const MODES: Array<{ value: PermissionMode; label: string; hint: string }> = [
  { value: 'discuss', label: 'Discuss', hint: 'Read and explore — no file changes' },
  { value: 'interactive', label: 'Ask for approval', hint: 'Ask before edits and commands' },
  { value: 'auto', label: 'Full access', hint: 'Run everything without asking' },
];

export interface ComposerProps {
  composer: ComposerDraft;
  dictation: ComposerDictation;
  inputRef: RefObject<HTMLTextAreaElement>;
  chat: boolean;
  agent: string;
  // The round runs: the text is guidance for it.
  guiding: boolean;
  // Stop is offered: the round runs, or waits with nothing open to answer here.
  stoppable: boolean;
  waiting: boolean;
  applying: boolean;
  // Why the project's settings could not be applied, or '' when nothing failed.
  applyFailed: string;
  models: ModelChoice[];
  pricing: { prices: Map<string, number>; error: string };
  model: string;
  mode: string;
  unattended: boolean;
  // The box that sends approvals to the Inbox is offered only where the Inbox can be reached, or
  // while it is ticked, so that it can be unticked.
  offerInbox: boolean;
  knowledge: KnowledgeMounts;
  choices: MenuChoices<Skill>;
  usageTokens: number;
  contextPercent: number | null;
  onModel(model: string): void;
  onMode(mode: PermissionMode): void;
  onUnattended(want: boolean): void;
  onSend(): void;
  onStop(): void;
}

export function Composer(props: ComposerProps) {
  const { t } = useLocale();
  const { composer, dictation, chat, guiding, waiting, applying, applyFailed, knowledge, choices, pricing } = props;
  const { draft, setDraft, attachments, setAttachments, notes, capability, setCapability, limits, addFiles } = composer;
  const [pickerClosed, setPickerClosed] = useState(false);
  const slash = chat || pickerClosed ? null : slashQuery(draft);
  const slashMatches = slash === null ? [] : matchSkills(choices.skills, slash);
  const pickSkill = (skill: Skill) => {
    setCapability(skillChoice(skill, 'slash'));
    setDraft('');
  };
  const onPaste = (e: ClipboardEvent) => {
    const files = Array.from(e.clipboardData.files);
    if (files.length > 0) {
      e.preventDefault();
      void addFiles(files);
    }
  };
  const placeholder = guiding && !chat
    ? t('Add guidance for the next step…')
    : chat
      ? t('Ask a question, polish text, or translate…')
      : props.agent === 'cowork'
        ? t('Ask the coworker…  (drop or paste files)')
        : props.agent === 'code'
          ? t('Ask the coder to build, fix, or explain…  (drop or paste files)')
          : t('Ask anything…  (drop or paste files)');

  return (
    <div className="composer-wrap">
      <div className="composer">
        {slash !== null ? <SkillPicker skills={slashMatches} onPick={pickSkill} /> : null}
        {capability && !chat ? (
          <div className="attachment-chips">
            <span className="chip capability-chip" data-testid="capability-chip">
              <Icon name={capability.source === 'workflow' ? 'Workflow' : capability.source === 'connector' ? 'Plug' : 'Sparkles'} size={13} />
              {t(capabilityLabel(capability, choices.skills))}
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
          ref={props.inputRef}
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
              props.onSend();
            }
          }}
        />
        {waiting && draft.trim() !== '' ? <div className="notice warn">{t('Resolve the pending confirmation first. Your input stays as a draft.')}</div> : null}
        {applyFailed ? (
          <div className="notice warn" role="alert">
            {applyFailed}
          </div>
        ) : null}
        <div className="composer-bar">
          <AddMenu task={!chat} choices={choices} knowledge={knowledge} onFiles={(files) => void addFiles(files)} onCapability={setCapability} />
          {props.models.length > 0 ? (
            <select
              className="picker"
              aria-label={t('Select model')}
              title={pricing.error ? t(pricing.error) : undefined}
              value={props.model}
              onChange={(e) => props.onModel(e.target.value)}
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
              value={props.mode}
              title={t(MODES.find((m) => m.value === props.mode)?.hint ?? '')}
              onChange={(e) => props.onMode(e.target.value as PermissionMode)}
            >
              {MODES.map((m) => (
                <option key={m.value} value={m.value}>
                  {t(m.label)}
                </option>
              ))}
            </select>
          ) : null}
          {!chat && (props.offerInbox || props.unattended) ? (
            <label className="inbox-toggle">
              <input
                type="checkbox"
                checked={props.unattended}
                onChange={(e) => props.onUnattended(e.target.checked)}
              />
              {t('Send approvals to Inbox')}
            </label>
          ) : null}
          <span className="spacer" />
          {dictation.recording ? <DictationMeter onCancelled={dictation.cancelled} /> : null}
          {dictation.phase !== '' ? <span className="muted dictation-phase">{dictation.label}</span> : null}
          <button
            className={`icon-btn ${dictation.recording ? 'recording' : ''}`}
            disabled={dictation.phase !== ''}
            aria-label={dictation.label}
            title={dictation.label}
            onClick={() => void dictation.toggle()}
          >
            <Icon name="Mic" size={16} />
          </button>
          {props.stoppable && (chat || draft.trim() === '') ? (
            <button
              className="send"
              aria-label={chat ? t('Stop response') : t('Stop task')}
              title={chat ? t('Stop response') : t('Stop task')}
              onClick={props.onStop}
            >
              <Icon name="Square" size={14} />
            </button>
          ) : (
            <button
              className="send"
              aria-label={t('Send')}
              disabled={(draft.trim() === '' && !attachments.some((a) => a.transport === 'recording')) || waiting || applying || attachments.some((a) => !a.ready)}
              onClick={props.onSend}
            >
              <Icon name="ArrowUp" size={18} />
            </button>
          )}
        </div>
      </div>
      <UsageMeter tokens={props.usageTokens} percent={limits.contextBar ? props.contextPercent : null} />
    </div>
  );
}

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
