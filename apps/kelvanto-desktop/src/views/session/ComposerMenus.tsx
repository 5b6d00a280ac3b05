// The composer's add menu (files by kind, and for a task its skills, workflows and connectors)
// and the skill picker that a "/" at the start of the text opens.
import { ServiceMessage } from '../../ui/ServiceText';
import { useEffect, useRef, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon, type IconName } from '../../ui/Icon';
import type { Skill } from '../workflows/capabilityApi';
import { skillChoice, type CapabilityChoice, type MenuChoices } from './capabilities';
import { mountKey, type KnowledgeMounts } from './knowledgeMount';

const FILE_KINDS: Array<{ label: string; icon: IconName; accept: string }> = [
  { label: 'Photo or image', icon: 'Image', accept: '.png,.jpg,.jpeg,.gif,.webp' },
  { label: 'Audio recording', icon: 'AudioLines', accept: '.m4a,.mp3,.wav,.aac,.flac,.ogg,.opus' },
  { label: 'Other files', icon: 'Paperclip', accept: '' },
];

type Panel = 'top' | 'skills' | 'workflows' | 'connectors' | 'knowledge';

export function AddMenu(props: { task: boolean; choices: MenuChoices<Skill>; knowledge?: KnowledgeMounts; onFiles(files: File[]): void; onCapability(choice: CapabilityChoice): void }) {
  const { t } = useLocale();
  const [open, setOpen] = useState(false);
  const [panel, setPanel] = useState<Panel>('top');
  const input = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [open]);

  const pickFiles = (accept: string) => {
    const el = input.current;
    if (!el) return;
    el.accept = accept;
    setOpen(false);
    el.click();
  };
  const choose = (choice: CapabilityChoice) => {
    setOpen(false);
    props.onCapability(choice);
  };
  const lists: Record<Exclude<Panel, 'top' | 'knowledge'>, { title: string; icon: IconName; items: CapabilityChoice[] }> = {
    skills: { title: 'Ways of working', icon: 'Sparkles', items: props.choices.skills.map((s) => skillChoice(s, 'skill')) },
    workflows: { title: 'Run a sequence of steps', icon: 'Workflow', items: props.choices.workflows },
    connectors: { title: 'Connect company systems and data', icon: 'Plug', items: props.choices.connectors },
  };

  return (
    <div className="add-menu" ref={box}>
      <input
        ref={input}
        type="file"
        multiple
        hidden
        data-testid="file-input"
        onChange={(e) => {
          props.onFiles(Array.from(e.target.files ?? []));
          e.target.value = '';
        }}
      />
      <button
        className="icon-btn"
        aria-label={t('Add workflow, knowledge, or file')}
        title={t('Add workflow, knowledge, or file')}
        aria-expanded={open}
        onClick={() => {
          setPanel('top');
          setOpen((o) => !o);
        }}
      >
        <Icon name="FolderPlus" size={17} />
      </button>
      {open ? (
        <div className="menu composer-menu" role="menu">
          {panel === 'top' ? (
            <>
              {FILE_KINDS.map((k) => (
                <button key={k.label} role="menuitem" onClick={() => pickFiles(k.accept)}>
                  <Icon name={k.icon} size={15} />
                  {t(k.label)}
                </button>
              ))}
              {props.task
                ? (Object.keys(lists) as Array<keyof typeof lists>).map((key) => (
                    <button key={key} role="menuitem" disabled={lists[key].items.length === 0} onClick={() => setPanel(key)}>
                      <Icon name={lists[key].icon} size={15} />
                      <span className="grow">{t(lists[key].title)}</span>
                      <Icon name="ChevronRight" size={13} />
                    </button>
                  ))
                : null}
              {props.task && props.knowledge ? (
                <button role="menuitem" disabled={props.knowledge.scopes.length === 0 && !props.knowledge.loadError} onClick={() => setPanel('knowledge')}>
                  <Icon name="BookOpen" size={15} />
                  <span className="grow">{t('Knowledge sources')}</span>
                  <Icon name="ChevronRight" size={13} />
                </button>
              ) : null}
            </>
          ) : panel === 'knowledge' && props.knowledge ? (
            <KnowledgePanel knowledge={props.knowledge} onBack={() => setPanel('top')} />
          ) : panel === 'knowledge' ? null : (
            <>
              <button className="menu-back" onClick={() => setPanel('top')}>
                <Icon name="ChevronRight" size={13} className="flip" />
                {t(lists[panel].title)}
              </button>
              <div className="menu-scroll">
                {lists[panel].items.map((choice) => (
                  <button key={`${choice.source}:${choice.skill}`} role="menuitem" onClick={() => choose(choice)}>
                    {t(choice.label ?? choice.skill)}
                  </button>
                ))}
              </div>
            </>
          )}
        </div>
      ) : null}
    </div>
  );
}

// Each knowledge base offers "Mount for this task" until the session has it mounted.
function KnowledgePanel({ knowledge, onBack }: { knowledge: KnowledgeMounts; onBack(): void }) {
  const { t } = useLocale();
  return (
    <>
      <button className="menu-back" onClick={onBack}>
        <Icon name="ChevronRight" size={13} className="flip" />
        {t('Knowledge sources')}
      </button>
      <div className="menu-scroll" data-testid="knowledge-menu">
        {knowledge.scopes.map((scope) => {
          const mounted = knowledge.mounted.has(mountKey(scope));
          return (
            <div key={mountKey(scope)} className="menu-row">
              <Icon name="BookOpen" size={14} />
              <span className="grow">
                {scope.name}
                <span className="muted"> · {t(scope.kind === 'personal' ? 'Personal' : 'Company')}</span>
              </span>
              <button className="btn small" role="menuitem" disabled={mounted} onClick={() => knowledge.mount(scope)}>
                {mounted ? t('Mounted') : t('Mount for this task')}
              </button>
            </div>
          );
        })}
      </div>
      {knowledge.loadError ? (
        <div className="menu-info notice error" role="alert">
          {knowledge.loadError}{' '}
          <button className="btn small" onClick={knowledge.reload}>{t('Retry')}</button>
        </div>
      ) : null}
      {knowledge.error ? <div className="menu-info notice error">{t(knowledge.error)}</div> : null}
    </>
  );
}

export function SkillPicker(props: { skills: Skill[]; onPick(skill: Skill): void }) {
  const { t } = useLocale();
  return (
    <div className="menu skill-picker" role="listbox" aria-label={t('Skills')}>
      {props.skills.length === 0 ? <div className="menu-info">{t('No matching skills.')}</div> : null}
      {props.skills.slice(0, 8).map((skill) => (
        <button
          key={skill.name}
          role="option"
          aria-selected={false}
          // Chosen before the text field loses focus.
          onMouseDown={(e) => {
            e.preventDefault();
            props.onPick(skill);
          }}
        >
          <Icon name="Sparkles" size={14} />
          <span className="grow">
            <strong>{skill.title}</strong>
            {skill.description ? <span className="muted"> — <ServiceMessage text={skill.description} /></span> : null}
          </span>
        </button>
      ))}
    </div>
  );
}
