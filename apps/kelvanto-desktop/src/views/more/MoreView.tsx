// More: the professional applications assigned to the account.
import type { ViewProps } from '../../frame/viewTable';
import { PlaceholderView } from '../../ui/PlaceholderView';

export function MoreView(_props: ViewProps) {
  return (
    <PlaceholderView
      icon="Blocks"
      title="More"
      description="Professional applications assigned to your account."
    />
  );
}
