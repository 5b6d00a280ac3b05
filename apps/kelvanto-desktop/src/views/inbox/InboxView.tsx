// The Inbox: approvals and questions waiting across tasks.
import type { ViewProps } from '../../frame/viewTable';
import { PlaceholderView } from '../../ui/PlaceholderView';

export function InboxView(_props: ViewProps) {
  return (
    <PlaceholderView
      icon="Inbox"
      title="Inbox"
      description="Approvals and questions waiting for you across tasks."
    />
  );
}
