import { useAppState, useThemeAttribute } from '../hooks';
import { ConsentScreen } from '../screens/ConsentScreen';
import { SignInScreen } from '../screens/SignInScreen';
import { BootPlaceholder, StartFailure } from './Boot';
import { MainView } from './MainView';
import { Titlebar } from './Titlebar';

export function App() {
  const { state, failed } = useAppState();
  useThemeAttribute(state?.theme);
  const platform = state?.os === 'macos' ? 'os-macos' : 'os-other';

  let screen;
  if (failed) screen = <StartFailure />;
  else if (!state) screen = <BootPlaceholder />;
  else if (state.phase === 'logged_out') screen = <SignInScreen state={state} />;
  else if (state.phase === 'needs_consent') screen = <ConsentScreen state={state} />;
  else screen = <MainView state={state} />;

  return (
    <div className={`app ${platform}`}>
      <Titlebar state={state} />
      {screen}
    </div>
  );
}
