// A titled list of task rows with "Show more" / "Show less", or collapsed behind its title.
import { useState, type ReactNode } from 'react';
import type { SessionSummary } from '../../api/endpoints';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import { SessionRow } from './SessionRow';

export function SessionGroup({
  title, sessions, current, onOpen, onChanged, limit, collapsible, leading, countHidden = true,
}: {
  title: string;
  sessions: SessionSummary[];
  current: string;
  onOpen(s: SessionSummary): void;
  onChanged(): void;
  limit: number;
  collapsible?: boolean;
  // Rows shown above the tasks (the archived projects).
  leading?: ReactNode;
  // "Show more" followed by the number of hidden tasks in brackets.
  countHidden?: boolean;
}) {
  const { t } = useLocale();
  const [expanded, setExpanded] = useState(!collapsible);
  const [all, setAll] = useState(false);
  // A group without a title (a project's tasks) shows nothing while empty.
  if (sessions.length === 0 && !collapsible && !leading) return title === '' ? null : <div className="group-title">{title}</div>;
  const shown = collapsible ? (expanded ? sessions : []) : all ? sessions : sessions.slice(0, limit);
  const hidden = sessions.length - Math.min(sessions.length, limit);
  return (
    <div>
      {title === '' ? null : <div className="group-title">
        {collapsible ? (
          <button onClick={() => setExpanded((e) => !e)}>
            <Icon name={expanded ? 'ChevronDown' : 'ChevronRight'} size={13} />
            {title}
          </button>
        ) : (
          <span>{title}</span>
        )}
      </div>}
      {!collapsible || expanded ? leading : null}
      {shown.map((s) => (
        <SessionRow key={s.session_id} session={s} active={s.session_id === current} onOpen={() => onOpen(s)} onChanged={onChanged} />
      ))}
      {!collapsible && hidden > 0 ? (
        <button className="more-btn" onClick={() => setAll((a) => !a)}>
          {all ? t('Show less') : countHidden ? `${t('Show more')} (${hidden})` : t('Show more')}
        </button>
      ) : null}
    </div>
  );
}
