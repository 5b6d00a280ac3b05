// "Scheduled": every automation with when it runs (or "Paused") and a badge of unseen runs.
import type { Automation } from '../../api/automations';
import { useLocale } from '../../i18n/LocaleContext';
import { Icon } from '../../ui/Icon';
import { describeSchedule } from '../../views/scheduled/schedule';

export function ScheduledBand({ automations, activeId, onOpen }: { automations: Automation[]; activeId: string | null; onOpen(id: string): void }) {
  const { t } = useLocale();
  if (automations.length === 0) return null;
  return (
    <div data-testid="sidebar-scheduled">
      <div className="group-title">
        <span>{t('Scheduled')}</span>
      </div>
      {automations.map((automation) => {
        const when = describeSchedule(automation.cron);
        return (
          <div
            key={automation.id}
            className={`row automation-row ${activeId === automation.id ? 'active' : ''}`}
            onClick={() => onOpen(automation.id)}
            data-testid="automation-row"
          >
            <Icon name="Clock" size={15} />
            <span className="row-text">
              <span className="row-title">{automation.title || t('Untitled automation')}</span>
              <span className="row-sub">{automation.enabled ? t(when.text, when.vars) : t('Paused')}</span>
            </span>
            {automation.unseenRuns > 0 ? (
              <span className={`count ${automation.unseenFailed ? 'failed' : ''}`} aria-label={t('{count} new runs', { count: automation.unseenRuns })}>
                {automation.unseenRuns}
              </span>
            ) : null}
          </div>
        );
      })}
    </div>
  );
}
