// The composer's add menu (files by kind, and for a task its skills, workflows and connectors)
// and the skill picker that a "/" at the start of the text opens.
import { useEffect, useRef, useState } from 'react';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon, type IconName } from '../../ui/Icon';
import type { Skill } from '../workflows/capabilityApi';
import { skillChoice, type CapabilityChoice, type MenuChoices } from './capabilities';

const FILE_KINDS: Array<{ label: string; icon: IconName; accept: string }> = [
  { label: 'Photo or image', icon: 'Image', accept: '.png,.jpg,.jpeg,.gif,.webp' },
  { label: 'Audio recording', icon: 'AudioLines', accept: '.m4a,.mp3,.wav,.aac,.flac,.ogg,.opus' },
  { label: 'Other files', icon: 'Paperclip', accept: '' },
];

type Panel = 'top' | 'skills' | 'workflows' | 'connectors';

export function AddMenu(props: { task: boolean; choices: MenuChoices<Skill>; onFiles(files: File[]): void; onCapability(choice: CapabilityChoice): void }) {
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
  const lists: Record<Exclude<Panel, 'top'>, { title: string; icon: IconName; items: CapabilityChoice[] }> = {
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
            </>
          ) : (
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
            {skill.description ? <span className="muted"> — {skill.description}</span> : null}
          </span>
        </button>
      ))}
    </div>
  );
}
