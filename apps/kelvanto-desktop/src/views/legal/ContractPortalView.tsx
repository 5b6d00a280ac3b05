// The contract portal launcher.
import type { ViewProps } from '../../frame/viewTable';
import { PlaceholderView } from '../../ui/PlaceholderView';

export function ContractPortalView(_props: ViewProps) {
  return (
    <PlaceholderView
      icon="Scale"
      title="Contract portal"
      description="Open the company contract system in a protected window."
    />
  );
}
