import { useEffect, useMemo, useRef, useState } from 'react';
import type { SessionSummary } from '../api/endpoints';
import { presentFailure } from '../api/errors';
import { useLocale } from '../i18n/LocaleContext';
import { modifierLabel } from '../platform/globals';
import { Icon } from '../ui/Icon';
import { searchSessions, sessionTitle } from './navigation';

export function SearchDialog({
  sessions,
  failure,
  label,
  onOpen,
  onClose,
}: {
  sessions: SessionSummary[];
  // Why the session list could not be read: searching it would find nothing that is not there.
  failure?: unknown;
  label(s: SessionSummary): string;
  onOpen(s: SessionSummary): void;
  onClose(): void;
}) {
  const { t } = useLocale();
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const matches = useMemo(() => searchSessions(sessions, query, label), [sessions, query, label]);
  const pinned = matches.filter((s) => s.pinned);
  const recent = matches.filter((s) => !s.pinned);
  const ordered = [...pinned, ...recent];

  useEffect(() => input.current?.focus(), []);
  useEffect(() => setHighlight(0), [query]);

  const onKey = (event: React.KeyboardEvent) => {
    if (event.key === 'Escape') onClose();
    else if (event.key === 'ArrowDown') {
      event.preventDefault();
      setHighlight((h) => Math.min(h + 1, Math.max(0, ordered.length - 1)));
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setHighlight((h) => Math.max(0, h - 1));
    } else if (event.key === 'Enter') {
      const chosen = ordered[highlight];
      if (chosen) onOpen(chosen);
    } else if ((event.ctrlKey || event.metaKey) && /^[1-9]$/.test(event.key)) {
      event.preventDefault();
      const chosen = ordered[Number(event.key) - 1];
      if (chosen) onOpen(chosen);
    }
  };

  const renderGroup = (title: string, items: SessionSummary[], offset: number) =>
    items.length === 0 ? null : (
      <div>
        <div className="group-title">{t(title)}</div>
        {items.map((s, i) => (
          <div
            key={s.session_id}
            className={`result ${offset + i === highlight ? 'on' : ''}`}
            onMouseEnter={() => setHighlight(offset + i)}
            onClick={() => onOpen(s)}
          >
            <Icon name="MessageSquare" size={16} />
            <span className="row-title">{t(sessionTitle(s))}</span>
            <span className="muted">{t(label(s))}</span>
            {offset + i < 9 ? <kbd>{`${modifierLabel()}+${offset + i + 1}`}</kbd> : null}
          </div>
        ))}
      </div>
    );

  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="card dialog" role="dialog" aria-modal="true" aria-label={t('Search')} onKeyDown={onKey}>
        <div className="dialog-search">
          <Icon name="Search" />
          <input ref={input} value={query} onChange={(e) => setQuery(e.target.value)} placeholder={t('Search tasks')} aria-label={t('Search tasks')} />
          <button className="icon-btn" onClick={onClose} aria-label={t('Close')}>
            <Icon name="X" size={16} />
          </button>
        </div>
        <div className="dialog-body">
          <div className="dialog-note">{t('Search covers task titles and assistant labels. File contents and conversation text are not searched.')}</div>
          {query.trim() === '' ? (
            <div className="empty-state">
              <Icon name="Search" size={28} />
              <div style={{ fontWeight: 600 }}>{t('Search {product}')}</div>
              <div className="muted">{t('Enter keywords to quickly find tasks.')}</div>
            </div>
          ) : failure !== undefined ? (
            <div className="notice error">{presentFailure('Could not load conversations.', failure, t)}</div>
          ) : ordered.length === 0 ? (
            <div className="empty-state">
              <div style={{ fontWeight: 600 }}>{t('No tasks found.')}</div>
              <div className="muted">{t('Try another task name or assistant.')}</div>
            </div>
          ) : (
            <>
              {renderGroup('Pinned tasks', pinned, 0)}
              {renderGroup('Recent tasks', recent, pinned.length)}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
