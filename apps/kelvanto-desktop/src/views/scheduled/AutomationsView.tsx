// Automations: recurring tasks the local service runs on a schedule.
import type { ViewProps } from '../../frame/viewTable';
import { PlaceholderView } from '../../ui/PlaceholderView';

export function AutomationsView(_props: ViewProps) {
  return (
    <PlaceholderView
      icon="Clock"
      title="Automations"
      description="Run tasks on a schedule and review each run's results."
      panelTitle="No automations yet"
      panelText="Scheduled tasks you create will be listed here with their next run."
    />
  );
}
