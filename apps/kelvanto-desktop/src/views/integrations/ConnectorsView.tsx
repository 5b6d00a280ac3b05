// Connectors: mail, calendars, chat and company systems.
import type { ViewProps } from '../../frame/viewTable';
import { PlaceholderView } from '../../ui/PlaceholderView';

export function ConnectorsView(_props: ViewProps) {
  return (
    <PlaceholderView
      icon="Plug"
      title="Connectors"
      description="Connect mail, calendars, chat and company systems so tasks can read and act on them."
    />
  );
}
