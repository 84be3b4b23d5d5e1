program broken;

uses
  greeting;

begin
  WriteLn(GreetingText('Lazarus'));
end.
