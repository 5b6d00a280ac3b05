// Activity: the tools the assistant used, with approvals and results.
import type { ViewProps } from '../../frame/viewTable';
import { PlaceholderView } from '../../ui/PlaceholderView';

export function ActivityView(_props: ViewProps) {
  return (
    <PlaceholderView
      icon="Activity"
      title="Activity"
      description="A record of the tools your assistant used, with their approvals and results."
      panelTitle="No activity yet"
      panelText="Tool calls will be listed here as tasks run."
    />
  );
}
